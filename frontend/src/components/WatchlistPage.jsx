import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { createStock, deleteStock, fetchQuotes, getAlerts, getStocks, renameGroup, updateStock } from '../api/api.js';
import { useQuoteRefresh } from '../hooks/useQuoteRefresh.js';
import { useVirtualRows } from '../hooks/useVirtualRows.js';
import { usePageKeys } from '../lib/keys.js';
import { shanghaiTime } from '../lib/market.js';
import { reportFiredAlerts } from '../lib/alertCheck.js';
import { codesWithAlerts } from '../lib/alerts.js';
import { DEFAULT_GROUP, groupChoices } from '../lib/entry.js';
import { insertInOrder } from '../lib/order.js';
import { fetchQuotesShared } from '../lib/names.js';
import { quoteCodes, rowFigures, sortRows, summarize } from '../lib/portfolio.js';
import { inGroup, makeSearch } from '../lib/search.js';
import { getState, reportError, setWatchlistSort, subscribe, useStore } from '../store.js';
import { AlertDialog } from './AlertDialog.jsx';
import { PlusIcon, RefreshIcon } from './Icons.jsx';
import { IndexStrip } from './IndexStrip.jsx';
import { PortfolioSummary } from './PortfolioSummary.jsx';
import { RenameGroupDialog } from './RenameGroupDialog.jsx';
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
  const [alerts, setAlerts] = useState([]);
  const [alertStock, setAlertStock] = useState(null);
  const pageRef = useRef(null);
  const setStocks = (list) => {
    lastList = list;
    setStocksState(list);
  };
  const [query, setQuery] = useState('');
  const [renaming, setRenaming] = useState(false);
  const searchField = useRef(null);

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

  // The alerts as last loaded, for the check after each refresh.
  const alertsRef = useRef(alerts);
  const loadAlerts = () =>
    getAlerts().then(
      (list) => {
        alertsRef.current = list;
        setAlerts(list);
      },
      (e) => reportError(e),
    );

  // After each refresh; without an enabled alert there is nothing to ask.
  function checkFired(answer) {
    if (alertsRef.current.some((a) => a.enabled)) reportFiredAlerts(answer, stocksRef.current);
  }

  // The list as last drawn (or just loaded), for fetches that the scheduler starts later.
  const stocksRef = useRef(stocks);
  stocksRef.current = stocks;
  // Codes added since the last fetch and not quoted yet: the next fetch asks for these
  // alone and adds their quotes to the map, instead of asking for the whole list again.
  const addedCodes = useRef(null);
  const addQuotes = (answer) =>
    setQuotes((old) => {
      const next = new Map(old);
      for (const q of answer) next.set(q.code, q);
      return next;
    });
  const { refresh, refreshing, open, updatedAt } = useQuoteRefresh(async () => {
    const added = addedCodes.current;
    addedCodes.current = null;
    if (added) {
      // Shared with the dialog's question for the name, if that is still on its way.
      const answer = await fetchQuotesShared(added);
      addQuotes(answer);
      checkFired(answer);
      return answer;
    }
    // The list and the three indexes in one request, so an empty list still asks.
    const answer = await fetchQuotes(quoteCodes(stocksRef.current));
    // The whole map is replaced: a stock missing from the answer loses its old quote.
    setQuotes(new Map(answer.map((q) => [q.code, q])));
    checkFired(answer);
    return answer;
  });

  // The first load fetches the quotes of the list; an edit keeps the quotes shown.
  // The alerts come first, so that the first refresh already checks them.
  useEffect(() => {
    Promise.all([load(), loadAlerts()]).then(([list]) => list && refresh());
  }, []);

  function openAdd() {
    setEditing(null);
    setForm({ group_name: DEFAULT_GROUP, quantity: 0, cost_price: 0 });
    setDialogOpen(true);
  }

  function openEdit(stock) {
    const { code, name, group_name, cost_price, quantity, notes } = stock;
    setEditing(stock);
    setForm({ code, name, group_name, cost_price, quantity, notes });
    setDialogOpen(true);
  }

  // `entry` is the form as the dialog checked it (canonical code, group filled in);
  // `quote`, the quote of its code that the dialog's question for the name brought.
  async function save(entry, quote) {
    try {
      // A notes field never typed into is absent from the form and so left out here.
      if (editing) {
        await updateStock({ id: editing.id, ...entry });
        setDialogOpen(false);
        load();
        if (entry.code !== editing.code) loadAlerts();
      } else {
        const added = await createStock(entry);
        setDialogOpen(false);
        // The answer is the stored stock: it goes where the backend's order puts it,
        // and only a code without a quote yet is asked for.
        const list = insertInOrder(stocksRef.current, added);
        stocksRef.current = list;
        setStocks(list);
        if (quote && !quotes.has(added.code)) addQuotes([quote]);
        else if (!quotes.has(added.code) && !addedCodes.current?.includes(added.code)) {
          addedCodes.current = [...(addedCodes.current ?? []), added.code];
          refresh();
        }
      }
    } catch (e) {
      reportError(e);
    }
  }

  // The last entry of a code takes the code's alerts with it, and an edit may change
  // the code: the alerts are loaded again after either.
  function remove(stock) {
    deleteStock(stock.id)
      .then(() => {
        loadAlerts();
        return load();
      }, reportError)
      .then((list) => list && refresh());
  }

  // The group filter follows its group to the new name; a merge shows both as one.
  function rename(to) {
    renameGroup(filter, to).then(() => {
      setRenaming(false);
      setFilter(to);
      load();
    }, reportError);
  }

  usePageKeys({ '/': () => searchField.current?.focus(), n: openAdd }, !dialogOpen && !renaming && !alertStock);

  // Kept between draws: a list of ten thousand is not walked again for every quote answer.
  const groups = useMemo(() => [...new Set(stocks.map((s) => s.group_name))], [stocks]);
  // The groups the add/edit dialog offers, not worked out again for each key typed there.
  const choices = useMemo(() => groupChoices(stocks), [stocks]);
  // One search per list and set of quotes, so that each letter typed narrows the last answer.
  const search = useMemo(() => makeSearch(stocks, (s) => quotes.get(s.code)?.name), [stocks, quotes]);
  // Every figure of every stock, worked out once per list and set of quotes, not again
  // for each letter typed into the search.
  const rowOf = useMemo(
    () => new Map(stocks.map((stock) => [stock, { stock, figures: rowFigures(stock, quotes.get(stock.code)) }])),
    [stocks, quotes],
  );
  // The rows found, their sums, then their order: plain data, of which the list below
  // draws only the slice in view.
  const rows = useMemo(
    () => inGroup(search(query), filter).map((stock) => rowOf.get(stock)),
    [search, query, filter, rowOf],
  );
  const summary = useMemo(() => summarize(rows.map((r) => r.figures)), [rows]);
  const sorted = useMemo(() => sortRows(rows, watchlistSort), [rows, watchlistSort]);
  const alerted = useMemo(() => codesWithAlerts(alerts), [alerts]);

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
          <button type="button" class="button-add" aria-keyshortcuts="n" onClick={openAdd}>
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
        <button type="button" class="button-rename" disabled={!filter} onClick={() => setRenaming(true)}>
          重命名分组
        </button>
        <input
          ref={searchField}
          type="search"
          class="search-field"
          placeholder="搜索代码、名称或拼音"
          aria-label="搜索代码、名称或拼音"
          aria-keyshortcuts="/"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
      </div>
      <PortfolioSummary summary={summary} />
      {sorted.length === 0 ? (
        <div class="empty-state">{query.trim() ? '无匹配的股票' : '暂无自选股'}</div>
      ) : (
        <div class="stock-table">
          <StockHeading sort={watchlistSort} onSort={setWatchlistSort} />
          <StockRows
            rows={sorted}
            alerted={alerted}
            scrollRef={pageRef}
            onAlerts={setAlertStock}
            onEdit={openEdit}
            onDelete={remove}
          />
        </div>
      )}
      {renaming && (
        <RenameGroupDialog group={filter} groups={groups} onSave={rename} onClose={() => setRenaming(false)} />
      )}
      {dialogOpen && (
        <StockDialog
          editing={editing}
          form={form}
          stocks={stocks}
          groups={choices}
          knownName={(code) => quotes.get(code)?.name || stocks.find((s) => s.code === code)?.name}
          onChange={setForm}
          onQuote={(q) => addQuotes([q])}
          onSave={save}
          onClose={() => setDialogOpen(false)}
        />
      )}
      {alertStock && (
        <AlertDialog
          stock={alertStock}
          alerts={alerts.filter((a) => a.code === alertStock.code)}
          onChanged={loadAlerts}
          onClose={() => setAlertStock(null)}
        />
      )}
    </div>
  );
}

// The rows in view and a margin around them (see useVirtualRows), each placed where it
// would be in the whole list.
function StockRows({ rows, alerted, scrollRef, onAlerts, onEdit, onDelete }) {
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
            hasAlert={alerted.has(stock.code)}
            onAlerts={() => onAlerts(stock)}
            onEdit={() => onEdit(stock)}
            onDelete={() => onDelete(stock)}
          />
        );
      })}
    </div>
  );
}
