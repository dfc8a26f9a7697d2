import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { createStock, deleteStock, fetchQuotes, getStocks, updateStock } from '../api/api.js';
import { useQuoteRefresh } from '../hooks/useQuoteRefresh.js';
import { useVirtualRows } from '../hooks/useVirtualRows.js';
import { shanghaiTime } from '../lib/market.js';
import { insertInOrder } from '../lib/order.js';
import { quoteCodes, rowFigures, sortRows, summarize } from '../lib/portfolio.js';
import { getState, reportError, setError, setWatchlistSort, subscribe, useStore } from '../store.js';
import { PlusIcon, RefreshIcon } from './Icons.jsx';
import { IndexStrip } from './IndexStrip.jsx';
import { PortfolioSummary } from './PortfolioSummary.jsx';
import { StockDialog } from './StockDialog.jsx';
import { StockHeading, StockRow } from './StockRow.jsx';

// The list as last loaded or changed in this session. A return to the page draws it at
// once, without waiting for the round trip of ten thousand rows, and the fresh answer
// replaces it. Leaving the unlocked view forgets it.
let lastList = null;
subscribe(() => {
  if (getState().view !== 'main') lastList = null;
});

export function WatchlistPage() {
  const { watchlistSort } = useStore();
  const [stocks, setStocksState] = useState(() => lastList ?? []);
  const [quotes, setQuotes] = useState(() => new Map());
  const [filter, setFilter] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState(null);
  const [form, setForm] = useState({});
  const pageRef = useRef(null);
  const setStocks = (list) => {
    lastList = list;
    setStocksState(list);
  };

  // Resolves with the list loaded, or with nothing when the load failed. The list is
  // also the one the next fetch asks for, before it is drawn.
  const load = () =>
    getStocks().then(
      (list) => {
        stocksRef.current = list;
        setStocks(list);
        return list;
      },
      (e) => reportError(e),
    );

  // The list as last drawn (or just loaded), for fetches that the scheduler starts later.
  const stocksRef = useRef(stocks);
  stocksRef.current = stocks;
  // Codes added since the last fetch and not quoted yet: the next fetch asks for these
  // alone and adds their quotes to the map, instead of asking for the whole list again.
  const addedCodes = useRef(null);
  const { refresh, refreshing, open, updatedAt } = useQuoteRefresh(async () => {
    const added = addedCodes.current;
    addedCodes.current = null;
    if (added) {
      const answer = await fetchQuotes(added);
      setQuotes((old) => {
        const next = new Map(old);
        for (const q of answer) next.set(q.code, q);
        return next;
      });
      return answer;
    }
    // The list and the three indexes in one request, so an empty list still asks.
    const answer = await fetchQuotes(quoteCodes(stocksRef.current));
    // The whole map is replaced: a stock missing from the answer loses its old quote.
    setQuotes(new Map(answer.map((q) => [q.code, q])));
    return answer;
  });

  // The first load fetches the quotes of the list; an edit keeps the quotes shown.
  useEffect(() => {
    load().then((list) => list && refresh());
  }, []);

  function openAdd() {
    setEditing(null);
    setForm({ group_name: '自选', quantity: 0, cost_price: 0 });
    setDialogOpen(true);
  }

  function openEdit(stock) {
    const { code, name, group_name, cost_price, quantity, notes } = stock;
    setEditing(stock);
    setForm({ code, name, group_name, cost_price, quantity, notes });
    setDialogOpen(true);
  }

  async function save() {
    if (!form.code || !form.name) {
      setError('请输入股票代码和名称');
      return;
    }
    try {
      // A notes field never typed into is absent from the form and so left out here.
      if (editing) {
        await updateStock({ id: editing.id, ...form });
        setDialogOpen(false);
        load();
      } else {
        const added = await createStock(form);
        setDialogOpen(false);
        // The answer is the stored stock: it goes where the backend's order puts it,
        // and only a code without a quote yet is asked for.
        const list = insertInOrder(stocksRef.current, added);
        stocksRef.current = list;
        setStocks(list);
        if (!quotes.has(added.code) && !addedCodes.current?.includes(added.code)) {
          addedCodes.current = [...(addedCodes.current ?? []), added.code];
          refresh();
        }
      }
    } catch (e) {
      reportError(e);
    }
  }

  function remove(stock) {
    deleteStock(stock.id)
      .then(load, reportError)
      .then((list) => list && refresh());
  }

  // Kept between draws: a list of ten thousand is not walked again for every quote answer.
  const groups = useMemo(() => [...new Set(stocks.map((s) => s.group_name))], [stocks]);
  // Every figure of every row shown, their sums, then their order: plain data, of which
  // the list below draws only the slice in view.
  const rows = useMemo(() => {
    const shown = filter ? stocks.filter((s) => s.group_name === filter) : stocks;
    return shown.map((stock) => ({ stock, figures: rowFigures(stock, quotes.get(stock.code)) }));
  }, [stocks, quotes, filter]);
  const summary = useMemo(() => summarize(rows.map((r) => r.figures)), [rows]);
  const sorted = useMemo(() => sortRows(rows, watchlistSort), [rows, watchlistSort]);

  return (
    <div class="page watchlist-page" ref={pageRef}>
      <div class="page-header">
        <div class="page-title-group">
          <h1 class="page-title">自选股</h1>
          <span class={open ? 'market-status market-open' : 'market-status'}>{open ? '交易中' : '休市'}</span>
          {updatedAt !== null && <span class="updated-at">{`更新于 ${shanghaiTime(updatedAt).clock}`}</span>}
        </div>
        <div class="header-buttons">
          <button type="button" class="button-refresh" disabled={refreshing} onClick={() => refresh()}>
            <RefreshIcon size={14} class={refreshing ? 'spin' : undefined} />
            刷新
          </button>
          <button type="button" class="button-add" onClick={openAdd}>
            <PlusIcon size={16} />
            添加
          </button>
        </div>
      </div>
      <IndexStrip quotes={quotes} />
      <div class="filter-row">
        <select class="filter-select" value={filter} onChange={(e) => setFilter(e.currentTarget.value)}>
          <option value="">全部分组</option>
          {groups.map((g) => (
            <option key={g} value={g}>
              {g}
            </option>
          ))}
        </select>
      </div>
      <PortfolioSummary summary={summary} />
      {sorted.length === 0 ? (
        <div class="empty-state">暂无自选股</div>
      ) : (
        <div class="stock-table">
          <StockHeading sort={watchlistSort} onSort={setWatchlistSort} />
          <StockRows rows={sorted} scrollRef={pageRef} onEdit={openEdit} onDelete={remove} />
        </div>
      )}
      {dialogOpen && (
        <StockDialog
          editing={editing}
          form={form}
          onChange={setForm}
          onSave={save}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </div>
  );
}

// The rows in view and a margin around them (see useVirtualRows), each placed where it
// would be in the whole list.
function StockRows({ rows, scrollRef, onEdit, onDelete }) {
  const listRef = useRef(null);
  // A new key function only with a new list: the measured heights are kept by key.
  const getKey = useMemo(() => (index) => rows[index].stock.id, [rows]);
  const { items, totalSize, margin, measure, onFocusIn, onFocusOut } = useVirtualRows({
    count: rows.length,
    getKey,
    scrollRef,
    listRef,
  });
  return (
    <div
      class="stock-rows"
      ref={listRef}
      style={{ height: `${totalSize}px` }}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
    >
      {items.map((item) => {
        const { stock, figures } = rows[item.index];
        return (
          <StockRow
            key={stock.id}
            index={item.index}
            offset={item.start - margin}
            measure={measure}
            stock={stock}
            figures={figures}
            onEdit={() => onEdit(stock)}
            onDelete={() => onDelete(stock)}
          />
        );
      })}
    </div>
  );
}
