import { useEffect, useRef, useState } from 'preact/hooks';
import { cellClass, FIGURE_COLUMNS, rowLimit, splitCode } from '../lib/columns.js';
import { nextSort, shownName } from '../lib/portfolio.js';
import { marketOf } from '../lib/codes.js';
import { GearIcon } from './Icons.jsx';

// The heading row: every column sorts on a click (or Enter/Space), the third click on one
// returns to the user's order. The last cell opens the column chooser.
export function StockHeading({ columns, sortable, sort, onSort, chosen, onChoose }) {
  return (
    <div class="stock-grid stock-heading" role="row" aria-rowindex={1}>
      {columns.map(({ key, label }) => {
        const dir = sort?.key === key ? sort.dir : null;
        return (
          <span
            key={key}
            class={`heading-${key}`}
            role="columnheader"
            aria-sort={dir ? (dir === 'asc' ? 'ascending' : 'descending') : undefined}
          >
            <button
              type="button"
              class="sort-heading"
              data-sort={key}
              onClick={() => onSort(nextSort(sort, key, sortable))}
            >
              {label}
              {dir && <span class="sort-arrow">{dir === 'asc' ? '▲' : '▼'}</span>}
            </button>
          </span>
        );
      })}
      <ColumnChooser chosen={chosen} onChoose={onChoose} />
    </div>
  );
}

// A small menu: each optional column with a tick to show it and arrows to move it. Each
// change is stored at once.
function ColumnChooser({ chosen, onChoose }) {
  const [open, setOpen] = useState(false);
  const box = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const close = (e) => {
      if (e.type === 'keydown' ? e.key === 'Escape' : !box.current?.contains(e.target)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    document.addEventListener('keydown', close);
    return () => {
      document.removeEventListener('mousedown', close);
      document.removeEventListener('keydown', close);
    };
  }, [open]);
  // Chosen columns in their order, then the others in the table's.
  const listed = [...chosen, ...FIGURE_COLUMNS.map((c) => c.key).filter((k) => !chosen.includes(k))];
  const labelOf = (key) => FIGURE_COLUMNS.find((c) => c.key === key).label;
  const move = (key, step) => {
    const at = chosen.indexOf(key);
    const to = at + step;
    if (at < 0 || to < 0 || to >= chosen.length) return;
    const next = [...chosen];
    [next[at], next[to]] = [next[to], next[at]];
    onChoose(next);
  };
  const toggle = (key) => onChoose(chosen.includes(key) ? chosen.filter((k) => k !== key) : [...chosen, key]);
  return (
    <span class="column-chooser" role="columnheader" ref={box}>
      <button
        type="button"
        class="column-chooser-button"
        aria-label="选择列"
        title="选择列"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <GearIcon size={13} />
      </button>
      {open && (
        <div class="column-menu" role="group" aria-label="显示的列">
          {listed.map((key) => {
            const shown = chosen.includes(key);
            return (
              <div class="column-option" key={key} data-column={key}>
                <label>
                  <input type="checkbox" checked={shown} onChange={() => toggle(key)} />
                  {labelOf(key)}
                </label>
                <button
                  type="button"
                  aria-label={`上移 ${labelOf(key)}`}
                  disabled={!shown || chosen[0] === key}
                  onClick={() => move(key, -1)}
                >
                  ↑
                </button>
                <button
                  type="button"
                  aria-label={`下移 ${labelOf(key)}`}
                  disabled={!shown || chosen.at(-1) === key}
                  onClick={() => move(key, 1)}
                >
                  ↓
                </button>
              </div>
            );
          })}
        </div>
      )}
    </span>
  );
}

// One stock and its figures, one flat line. The code shows as its six digits with the
// market's tag; a price at today's limit marks the name with 涨停 or 跌停. The row's
// actions sit over its right end and show on hover or when focus is inside the row, so
// they never take room from the name.
// `index` and `offset` place the row in the virtual list (useVirtualRows).
// `hasAlert`: the code has an enabled price alert, shown as a small bell by the name.
// `tabStop`: this row is the list's one Tab stop; the others, and every action button,
// are reached by the arrow keys, which the list handles in `onKeys`.
// A click on the row (not on its buttons) or Enter on the focused row opens the stock;
// Delete on the focused row deletes it, as its button does (`onDelete(true)` says it was
// the key).
// `onMove(to, byKey)` moves the row to the shown index `to`: Alt+↑/↓ on the focused row,
// or its grip dragged. Null while a column sorts the list, when rows do not move.
// `onPin` pins the row, or unpins it.
export function StockRow({
  index,
  count,
  offset,
  row,
  figureColumns,
  hasAlert,
  tabStop,
  onKeys,
  onOpen,
  onAlerts,
  onEdit,
  onDelete,
  onPin,
  onMove,
}) {
  const { stock, figures } = row;
  const name = shownName(stock, figures);
  const { digits, market } = splitCode(stock.code);
  const limit = rowLimit(row);
  const drag = useRowDrag(index, onMove);
  return (
    <div
      class={drag.dy === null ? 'stock-grid stock-row' : 'stock-grid stock-row dragging'}
      role="row"
      aria-level={1}
      aria-posinset={index + 1}
      aria-setsize={count}
      aria-rowindex={index + 2}
      data-code={stock.code}
      data-index={index}
      style={{ transform: `translateY(${offset + (drag.dy ?? 0)}px)` }}
      tabIndex={tabStop ? 0 : -1}
      aria-label={`${stock.code} ${name}${stock.pinned ? ' 已置顶' : ''}`}
      aria-keyshortcuts={onMove ? 'Enter Delete Alt+ArrowUp Alt+ArrowDown' : 'Enter Delete'}
      onClick={(e) => !e.target.closest('button, .row-grip') && onOpen()}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && !e.isComposing && !e.ctrlKey && !e.metaKey && e.altKey) {
          // One place up or down in the user's order.
          if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            onMove?.(index + (e.key === 'ArrowUp' ? -1 : 1), true);
            return;
          }
        }
        if (e.target === e.currentTarget && !e.isComposing && !e.ctrlKey && !e.metaKey && !e.altKey) {
          if (e.key === 'Enter') {
            onOpen();
            return;
          }
          if (e.key === 'Delete') {
            e.preventDefault();
            onDelete(true);
            return;
          }
        }
        onKeys(e);
      }}
    >
      <div
        class={onMove ? 'row-grip' : 'row-grip grip-off'}
        title={onMove ? '拖动调整顺序（或按 Alt+↑/↓）' : '按列排序时不能调整顺序；再点一次表头回到自己的顺序'}
        aria-hidden="true"
        onPointerDown={drag.onPointerDown}
        onPointerMove={drag.onPointerMove}
        onPointerUp={drag.onPointerUp}
        onPointerCancel={drag.onPointerCancel}
      />
      <span class="cell-code" role="gridcell">
        {digits}
        {market && <span class="code-market">{market}</span>}
        {marketOf(stock.code) === 'hk' && <span class="delayed-mark">延时</span>}
      </span>
      <span class="cell-name" role="gridcell" title={name}>
        {hasAlert && <span class="alert-mark" role="img" aria-label="已设提醒" title="已设提醒" />}
        {stock.pinned && <span class="pin-mark" role="img" aria-label="已置顶" title="已置顶" />}
        {limit && <span class={`limit-tag limit-${limit}`}>{limit === 'up' ? '涨停' : '跌停'}</span>}
        {name}
        {figures.error && (
          <span class="quote-error" role="img" aria-label={figures.error} title={figures.error}>
            ⚠
          </span>
        )}
      </span>
      {figureColumns.map((column) => {
        const { text, color } = column.cell(row);
        return (
          <span key={column.key} class={`cell-figure ${cellClass(column)}`} role="gridcell" style={{ color }}>
            {text}
          </span>
        );
      })}
      <span class="cell-actions" role="gridcell">
        <button
          type="button"
          class={hasAlert ? 'action-alerts has-alert' : 'action-alerts'}
          tabIndex={-1}
          aria-label={`提醒 ${stock.code}`}
          onClick={onAlerts}
        />
        <button type="button" class="action-edit" tabIndex={-1} aria-label={`编辑 ${stock.code}`} onClick={onEdit} />
        <button
          type="button"
          class="action-delete"
          tabIndex={-1}
          aria-label={`删除 ${stock.code}`}
          onClick={() => onDelete(false)}
        />
        <button
          type="button"
          class={stock.pinned ? 'action-pin pinned' : 'action-pin'}
          tabIndex={-1}
          aria-label={`${stock.pinned ? '取消置顶' : '置顶'} ${stock.code}`}
          title={stock.pinned ? '取消置顶' : '置顶'}
          onClick={onPin}
        />
      </span>
    </div>
  );
}

// Dragging a row by its grip: the row follows the pointer, and where it is let go it
// takes the place of the row under it (rows are all one height). `dy` is how far it has
// been dragged, null when it is not.
function useRowDrag(index, onMove) {
  const [dy, setDy] = useState(null);
  const start = useRef(null);
  const end = (e, drop) => {
    const from = start.current;
    if (!from) return;
    start.current = null;
    setDy(null);
    if (!drop) return;
    const moved = e.clientY - from.y;
    const steps = Math.round(moved / from.height);
    if (steps !== 0) onMove?.(index + steps, false);
  };
  return {
    dy,
    onPointerDown: (e) => {
      if (!onMove || e.button !== 0) return;
      e.preventDefault();
      e.currentTarget.setPointerCapture(e.pointerId);
      start.current = { y: e.clientY, height: e.currentTarget.parentElement.getBoundingClientRect().height || 34 };
      setDy(0);
    },
    onPointerMove: (e) => {
      if (start.current) setDy(e.clientY - start.current.y);
    },
    onPointerUp: (e) => end(e, true),
    onPointerCancel: (e) => end(e, false),
  };
}
