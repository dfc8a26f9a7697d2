import { changeColor, costText, fixed2, signed2 } from '../lib/format.js';
import { displayCode, marketOf } from '../lib/codes.js';
import { nextSort, shownName, signedPercent, SORT_COLUMNS, withCurrency } from '../lib/portfolio.js';
import { BellIcon, PencilIcon, TrashIcon } from './Icons.jsx';

const PRIMARY = 'var(--text-primary)';
const SECONDARY = 'var(--text-secondary)';

// The heading row: every column but the actions sorts on a click (or Enter/Space).
export function StockHeading({ sort, onSort }) {
  return (
    <div class="stock-grid stock-heading">
      {SORT_COLUMNS.map(({ key, label }) => {
        const dir = sort?.key === key ? sort.dir : null;
        return (
          <span key={key} aria-sort={dir ? (dir === 'asc' ? 'ascending' : 'descending') : undefined}>
            <button type="button" class="sort-heading" data-sort={key} onClick={() => onSort(nextSort(sort, key))}>
              {label}
              {dir && <span class="sort-arrow">{dir === 'asc' ? '▲' : '▼'}</span>}
            </button>
          </span>
        );
      })}
      <span />
    </div>
  );
}

// One stock and its figures (rowFigures). Prices and changes follow the sign of the
// change; a stock that has not traded today shows its previous close, greyed, and no
// change ("停牌" where the service says it is suspended).
// `index`, `offset` and `measure` place the row in the virtual list (useVirtualRows).
// `hasAlert`: the code has an enabled price alert, shown as a small bell by the name.
// A click on the row (not on its buttons) or Enter on the focused row opens the stock.
export function StockRow({ index, offset, measure, stock, figures, hasAlert, onOpen, onAlerts, onEdit, onDelete }) {
  const q = figures.quote;
  const traded = q?.traded;
  const color = traded ? changeColor(q.change) : undefined;
  const priceColor = q ? (traded ? color : SECONDARY) : PRIMARY;
  const profitColor = figures.profit === null ? SECONDARY : changeColor(figures.profit);
  const name = shownName(stock, figures);
  const cur = figures.currency;
  return (
    <div
      class="stock-grid stock-row"
      data-code={stock.code}
      data-index={index}
      ref={measure}
      style={{ transform: `translateY(${offset}px)` }}
      tabIndex={0}
      aria-label={`${stock.code} ${name}`}
      onClick={(e) => !e.target.closest('button') && onOpen()}
      onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && !e.isComposing && onOpen()}
    >
      <span class="cell-code">
        {displayCode(stock.code)}
        {marketOf(stock.code) === 'hk' && <span class="delayed-mark">延时</span>}
      </span>
      <span class="cell-name" title={name}>
        {hasAlert && (
          <span class="alert-mark" role="img" aria-label="已设提醒" title="已设提醒">
            <BellIcon size={11} />
          </span>
        )}
        {name}
        {figures.error && (
          <span class="quote-error" role="img" aria-label={figures.error} title={figures.error}>
            ⚠
          </span>
        )}
      </span>
      <span class="cell-price" style={{ color: priceColor }}>
        {q ? fixed2(figures.price) : '--'}
      </span>
      <span class="cell-change" style={{ color: color ?? SECONDARY }}>
        {traded ? signed2(q.change) : '--'}
      </span>
      <span class="cell-percent" style={{ color: color ?? SECONDARY }}>
        {traded ? signedPercent(q.percent) : q?.halted ? '停牌' : '--'}
      </span>
      <span class="cell-cost">{withCurrency(costText(stock.cost_price), cur)}</span>
      <span class="cell-quantity">{stock.quantity !== 0 ? String(stock.quantity) : '--'}</span>
      <span class="cell-value">{withCurrency(fixed2(figures.marketValue), cur)}</span>
      <span class="cell-profit" style={{ color: profitColor }}>
        <span class="profit-amount">{figures.profit === null ? '--' : withCurrency(signed2(figures.profit), cur)}</span>
        {figures.profitPercent !== null && <span class="profit-percent">{signedPercent(figures.profitPercent)}</span>}
      </span>
      <span class="cell-actions">
        <button
          type="button"
          class={hasAlert ? 'action-alerts has-alert' : 'action-alerts'}
          aria-label={`提醒 ${stock.code}`}
          onClick={onAlerts}
        >
          <BellIcon size={14} />
        </button>
        <button type="button" class="action-edit" aria-label={`编辑 ${stock.code}`} onClick={onEdit}>
          <PencilIcon size={14} />
        </button>
        <button type="button" class="action-delete" aria-label={`删除 ${stock.code}`} onClick={onDelete}>
          <TrashIcon size={14} />
        </button>
      </span>
    </div>
  );
}
