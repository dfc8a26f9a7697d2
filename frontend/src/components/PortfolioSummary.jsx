import { changeColor } from '../lib/format.js';
import { coverageText } from '../lib/groups.js';
import { groupedMoneyPerCurrency, signedPercent } from '../lib/portfolio.js';

const tone = (x) => (x === null ? 'var(--text-secondary)' : changeColor(x));

// The sums over the rows shown (summarizeByCurrency): what they are worth, what they made
// in all and what they made today, one figure per currency present, never converted,
// each with its thousands grouped.
// `shown` of `total` entries: a list narrowed by a group (`filtered`) or a search says so
// first.
export function PortfolioSummary({ sums, shown, total, filtered = false }) {
  const single = sums.length === 1 ? sums[0] : null;
  const coverage = coverageText(shown, total, filtered);
  const profitTone = single ? tone(single.profit) : undefined;
  return (
    <div class="portfolio-summary">
      {coverage && <span class="summary-item summary-count">{coverage}</span>}
      <span class="summary-item summary-value">
        市值 <b>{groupedMoneyPerCurrency(sums, 'marketValue')}</b>
      </span>
      <span class="summary-item summary-profit">
        浮动盈亏{' '}
        <b style={{ color: profitTone }}>
          {sums.map((s, i) => (
            <span key={s.currency} style={single ? undefined : { color: tone(s.profit) }}>
              {i > 0 && ' · '}
              {groupedMoneyPerCurrency([s], 'profit', true)}
              {s.profitPercent !== null && ` (${signedPercent(s.profitPercent)})`}
            </span>
          ))}
        </b>
      </span>
      <span class="summary-item summary-today">
        今日盈亏{' '}
        <b style={{ color: single ? tone(single.todayProfit) : undefined }}>
          {sums.map((s, i) => (
            <span key={s.currency} style={single ? undefined : { color: tone(s.todayProfit) }}>
              {i > 0 && ' · '}
              {groupedMoneyPerCurrency([s], 'todayProfit', true)}
            </span>
          ))}
        </b>
      </span>
    </div>
  );
}
