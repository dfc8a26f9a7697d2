import { changeColor } from '../lib/format.js';
import { money, signedMoney, signedPercent } from '../lib/portfolio.js';

const tone = (x) => (x === null ? 'var(--text-secondary)' : changeColor(x));

// The sums over the rows shown (summarize): what they are worth, what they made in all
// and what they made today. `shown` of `total` entries: a filtered list says so first.
export function PortfolioSummary({ summary, shown, total }) {
  const { marketValue, profit, profitPercent, todayProfit } = summary;
  return (
    <div class="portfolio-summary">
      {shown !== total && <span class="summary-item summary-count">{`${shown}/${total} 只`}</span>}
      <span class="summary-item summary-value">
        市值 <b>{money(marketValue)}</b>
      </span>
      <span class="summary-item summary-profit">
        浮动盈亏{' '}
        <b style={{ color: tone(profit) }}>
          {signedMoney(profit)}
          {profitPercent !== null && ` (${signedPercent(profitPercent)})`}
        </b>
      </span>
      <span class="summary-item summary-today">
        今日盈亏 <b style={{ color: tone(todayProfit) }}>{signedMoney(todayProfit)}</b>
      </span>
    </div>
  );
}
