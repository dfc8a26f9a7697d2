import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useReturnFocus } from '../hooks/useReturnFocus.js';
import { useVirtualRows } from '../hooks/useVirtualRows.js';
import { useWatchlist } from '../hooks/useWatchlist.js';
import { actionTarget, REFRESH_EVENT, rowTarget, usePageKeys } from '../lib/keys.js';
import { codesWithAlerts } from '../lib/alerts.js';
import { DEFAULT_GROUP, groupChoices } from '../lib/entry.js';
import { moveGroup, tabGroups } from '../lib/groups.js';
import { gridTemplate, parseColumns, shownColumns, SORTABLE, storedColumns, tableMinWidth } from '../lib/columns.js';
import { indexesFor, rowFigures, shownName, sortRows, summarizeByCurrency } from '../lib/portfolio.js';
import { inGroup, makeSearch } from '../lib/search.js';
import { userOrder } from '../lib/order.js';
import { takeSlots } from '../lib/rowSlots.js';
import { getSettings, storeSettings } from '../api/api.js';
import { getState, openStock, reportError, setSettings, setWatchlistSort, useStore } from '../store.js';
import { AlertDialog } from './AlertDialog.jsx';
import { AlertLogDialog } from './AlertLogDialog.jsx';
import { DeleteGroupDialog } from './DeleteGroupDialog.jsx';
import { GroupTabs } from './GroupTabs.jsx';
import { PlusIcon, RefreshIcon } from './Icons.jsx';
import { IndexStrip } from './IndexStrip.jsx';
import { PortfolioSummary } from './PortfolioSummary.jsx';
import { NewGroupDialog } from './NewGroupDialog.jsx';
import { MarketStates, QuoteTimes, StaleNotice } from './QuoteStatus.jsx';
import { RenameGroupDialog } from './RenameGroupDialog.jsx';
import { StockDialog } from './StockDialog.jsx';
import { StockHeading, StockRow } from './StockRow.jsx';

// A choice of columns is shown at once and stored after the ones before it, in the order
// made: a tick made before the last one's answer builds on it and must not overtake it.
let columnSaves = Promise.resolve();

// The data and its changes are useWatchlist's; this draws them and holds what the user
// has open or typed: the dialogs, the group filter (the chosen tab) and the search.
export function WatchlistPage() {
  const watchlistSort = useStore((s) => s.watchlistSort);
  const stockView = useStore((s) => s.stockView);
  const settings = useStore((s) => s.settings);
  const chosen = useMemo(() => parseColumns(settings.watchlist_columns), [settings.watchlist_columns]);
  const columns = useMemo(() => shownColumns(chosen), [chosen]);
  const chooseColumns = (keys) => {
    const next = { ...getState().settings, watchlist_columns: storedColumns(keys) };
    setSettings(next);
    columnSaves = columnSaves
      .then(() => storeSettings(next))
      .catch((e) => {
        reportError(e);
        // What the backend holds is shown again.
        return getSettings().then(setSettings, () => {});
      });
  };
  const {
    stocks,
    alerts,
    groups: storedGroups,
    quotes,
    addQuotes,
    loadAlerts,
    save,
    remove,
    rename,
    reorder,
    pin,
    addGroup,
    dropGroup,
    orderGroups,
    refresh,
    refreshing,
    open,
    openMarkets,
    markets,
    updatedAt,
    failed,
  } = useWatchlist();
  const [filter, setFilter] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editing, setEditing] = useState(null);
  const [form, setForm] = useState({});
  const [alertStock, setAlertStock] = useState(null);
  const [query, setQuery] = useState('');
  // The group whose rename or delete dialog is open, or null; whether the new-group one is.
  const [renaming, setRenaming] = useState(null);
  const [deleting, setDeleting] = useState(null);
  const [creating, setCreating] = useState(false);
  const [logOpen, setLogOpen] = useState(false);
  const unseenFirings = useStore((s) => s.unseenFirings);
  const pageRef = useRef(null);
  const searchField = useRef(null);

  // `first`: the character typed on the list that opened the dialog, to search with. A new
  // entry goes into the group whose tab is chosen.
  function openAdd(first = '') {
    setEditing(null);
    const group_name = filter || DEFAULT_GROUP;
    setForm({ code: typeof first === 'string' ? first : '', group_name, quantity: 0, cost_price: 0 });
    setDialogOpen(true);
  }

  function openEdit(stock) {
    const { code, name, group_name, cost_price, quantity, notes } = stock;
    setEditing(stock);
    setForm({ code, name, group_name, cost_price, quantity, notes });
    setDialogOpen(true);
  }

  const saveEntry = (entry, quote) =>
    save(editing, entry, quote).then((stored) => stored && setDialogOpen(false));

  // The group filter follows its group to the new name; a merge shows both as one.
  const renameTo = (to) => {
    const from = renaming;
    return rename(from, to).then((renamed) => {
      if (!renamed) return;
      setRenaming(null);
      if (filter === from) setFilter(to);
    });
  };

  // A new group's tab is chosen at once, ready for its first entry.
  const createGroup = (name) =>
    addGroup(name, groups).then((refused) => {
      if (refused) return refused;
      setCreating(false);
      setFilter(name);
      return null;
    });

  // The list goes back to 全部 when the chosen group is the one deleted.
  const deleteGroup = (deleteEntries) => {
    const name = deleting;
    return dropGroup(name, deleteEntries).then((done) => {
      if (!done) return;
      setDeleting(null);
      if (filter === name) setFilter('');
    });
  };

  usePageKeys(
    { '/': () => searchField.current?.focus() },
    !dialogOpen && renaming === null && deleting === null && !creating && !alertStock && !logOpen && !stockView,
    openAdd,
  );

  // F5 and Ctrl+R refresh the quotes (App turns the keys into this event).
  const latestRefresh = useRef(refresh);
  latestRefresh.current = refresh;
  useEffect(() => {
    const onRefresh = () => latestRefresh.current();
    window.addEventListener(REFRESH_EVENT, onRefresh);
    return () => window.removeEventListener(REFRESH_EVENT, onRefresh);
  }, []);

  // Kept between draws: a list of ten thousand is not walked again for every quote answer.
  const groups = useMemo(() => tabGroups(storedGroups, stocks), [storedGroups, stocks]);
  const tabs = useMemo(() => tabGroups(groups, [], filter), [groups, filter]);
  const managed = useMemo(() => {
    const known = new Set(groups);
    return (name) => known.has(name);
  }, [groups]);
  // The groups the add/edit dialog offers, not worked out again for each key typed there.
  const choices = useMemo(() => groupChoices(stocks, groups), [stocks, groups]);
  // The list in the user's own order: what the rows show unless a column sorts them.
  const ordered = useMemo(() => userOrder(stocks), [stocks]);
  // One search per list and set of quotes, so that each letter typed narrows the last answer.
  const search = useMemo(() => makeSearch(ordered, (s) => quotes.get(s.code)?.name), [ordered, quotes]);
  // Every figure of every stock, worked out once per list and set of quotes, not again
  // for each letter typed into the search.
  const rowOf = useMemo(
    () =>
      new Map(
        stocks.map((stock) => {
          const quote = quotes.get(stock.code);
          return [stock, { stock, quote, figures: rowFigures(stock, quote) }];
        }),
      ),
    [stocks, quotes],
  );
  // The rows found, their sums, then their order: plain data, of which the list below
  // draws only the slice in view.
  const rows = useMemo(
    () => inGroup(search(query), filter).map((stock) => rowOf.get(stock)),
    [search, query, filter, rowOf],
  );
  const indexes = useMemo(() => indexesFor(stocks), [stocks]);
  const sums = useMemo(() => summarizeByCurrency(rows.map((r) => r.figures)), [rows]);
  const sorted = useMemo(() => sortRows(rows, watchlistSort, SORTABLE), [rows, watchlistSort]);
  const alerted = useMemo(() => codesWithAlerts(alerts), [alerts]);

  // A stock's page moves through the rows as they are shown now; the index strip's
  // through the indexes.
  const openRow = (index) =>
    openStock(sorted.map(({ stock }) => ({ code: stock.code, stock, quote: quotes.get(stock.code) })), index);
  const openIndex = (index) =>
    openStock(indexes.map(({ code, name }) => ({ code, stock: null, quote: quotes.get(code), name })), index);
  useReturnFocus(stockView, sorted, pageRef);

  // A row deleted by its key hands the focus to the row that takes its place (or the new
  // last row), once the list without it is drawn, so that the keys go on working the list.
  const refocus = useRef(null);
  function deleteRow({ stock, figures }, index, byKey) {
    refocus.current = byKey ? { id: stock.id, index } : null;
    remove(stock, shownName(stock, figures));
  }
  useEffect(() => {
    const gone = refocus.current;
    if (!gone || sorted.some((r) => r.stock.id === gone.id)) return;
    refocus.current = null;
    const at = Math.min(gone.index, sorted.length - 1);
    pageRef.current?.querySelector(`.stock-row[data-index="${at}"]`)?.focus();
  }, [sorted]);

  // Moving rows is the user's own order: offered only while no column sorts the list. A
  // row moves next to another row shown (the list may be filtered), within its part of
  // the list (pinned or not); the focus follows a row moved by its keys.
  const movable = !watchlistSort;
  const follow = useRef(null);
  function moveRow(index, to, byKey) {
    const row = sorted[index];
    if (!movable || !row) return;
    // Not past the rows of the other part: a pinned row stays among the pinned ones.
    let at = Math.max(0, Math.min(to, sorted.length - 1));
    while (at !== index && Boolean(sorted[at].stock.pinned) !== Boolean(row.stock.pinned)) at += at > index ? -1 : 1;
    if (at === index) return;
    follow.current = byKey ? row.stock.id : null;
    reorder(row.stock.id, sorted[at].stock.id, at > index);
  }
  // Before the paint: the row may stand out of view now, and may have lost the focus if
  // the document moved it (rather than its neighbour around it).
  useLayoutEffect(() => {
    const id = follow.current;
    if (!id) return;
    const at = sorted.findIndex((r) => r.stock.id === id);
    if (at < 0) return;
    follow.current = null;
    const el = pageRef.current?.querySelector(`.stock-row[data-index="${at}"]`);
    if (!el) return;
    if (document.activeElement !== el) el.focus({ preventScroll: true });
    reveal(el, pageRef.current);
  }, [sorted]);

  return (
    <div class={failed ? 'page watchlist-page prices-stale' : 'page watchlist-page'} ref={pageRef}>
      <div class="page-header">
        <div class="page-title-group">
          <h1 class="page-title">自选股</h1>
          <MarketStates markets={markets} open={open} openMarkets={openMarkets} />
          <QuoteTimes updatedAt={updatedAt} quotes={quotes.values()} />
        </div>
        <div class="header-buttons">
          <button type="button" class="button-alert-log" onClick={() => setLogOpen(true)}>
            提醒记录
            {unseenFirings > 0 && (
              <span class="alert-log-badge" aria-label={`${unseenFirings} 条新提醒`}>
                {unseenFirings}
              </span>
            )}
          </button>
          <button type="button" class="button-refresh" disabled={refreshing} onClick={() => refresh()}>
            <RefreshIcon size={14} class={refreshing ? 'spin' : undefined} />
            刷新
          </button>
          <button type="button" class="button-add" onClick={() => openAdd()}>
            <PlusIcon size={16} />
            添加
          </button>
        </div>
      </div>
      <StaleNotice failed={failed} updatedAt={updatedAt} refreshing={refreshing} onRetry={() => refresh()} />
      <IndexStrip quotes={quotes} onOpen={openIndex} indexes={indexes} />
      <div class="filter-row">
        <GroupTabs
          groups={tabs}
          managed={managed}
          active={filter}
          onSelect={setFilter}
          onCreate={() => setCreating(true)}
          onRename={setRenaming}
          onDelete={setDeleting}
          onMove={(name, step) => {
            const next = moveGroup(groups, name, step);
            if (next) orderGroups(next);
          }}
          onReorder={orderGroups}
        />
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
      <PortfolioSummary sums={sums} shown={rows.length} total={stocks.length} filtered={filter !== ''} />
      {sorted.length === 0 ? (
        <div class="empty-state">
          {query.trim() ? (
            '无匹配的股票'
          ) : (
            <>
              暂无自选股
              <button type="button" class="empty-add" onClick={() => openAdd()}>
                <PlusIcon size={16} />
                添加第一只股票
              </button>
            </>
          )}
        </div>
      ) : (
        <div class="stock-scroll">
          <div
            class="stock-table"
            role="treegrid"
            aria-label="自选股列表"
            aria-rowcount={sorted.length + 1}
            style={{ '--columns': gridTemplate(columns), minWidth: `${tableMinWidth(columns)}px` }}
          >
            <StockHeading
              columns={columns}
              sortable={SORTABLE}
              sort={watchlistSort}
              onSort={setWatchlistSort}
              chosen={chosen}
              onChoose={chooseColumns}
            />
            <StockRows
              rows={sorted}
              figureColumns={columns.slice(2)}
              alerted={alerted}
              scrollRef={pageRef}
              onOpen={openRow}
              onAlerts={setAlertStock}
              onEdit={openEdit}
              onDelete={deleteRow}
              onPin={pin}
              onMove={movable ? moveRow : null}
            />
          </div>
        </div>
      )}
      {logOpen && <AlertLogDialog onClose={() => setLogOpen(false)} />}
      {renaming !== null && (
        <RenameGroupDialog group={renaming} groups={groups} onSave={renameTo} onClose={() => setRenaming(null)} />
      )}
      {deleting !== null && (
        <DeleteGroupDialog
          group={deleting}
          count={stocks.reduce((n, s) => n + (s.group_name === deleting ? 1 : 0), 0)}
          onDelete={deleteGroup}
          onClose={() => setDeleting(null)}
        />
      )}
      {creating && <NewGroupDialog onSave={createGroup} onClose={() => setCreating(false)} />}
      {dialogOpen && (
        <StockDialog
          editing={editing}
          form={form}
          stocks={stocks}
          groups={choices}
          knownName={(code) => quotes.get(code)?.name || stocks.find((s) => s.code === code)?.name}
          onChange={setForm}
          onQuote={(q) => addQuotes([q])}
          onSave={saveEntry}
          onClose={() => setDialogOpen(false)}
        />
      )}
      {alertStock && (
        <AlertDialog
          stock={alertStock}
          quote={quotes.get(alertStock.code)}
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
//
// The list is a tree grid of flat rows with one Tab stop (roving focus): the row last
// focused, else the first. ↑/↓, Home/End and PageUp/PageDown move the focus between rows,
// → and ← into and along the row's actions, which are no Tab stops of their own. From an
// action, ↑/↓ go to the same action of the next row, as a grid's columns do.
function StockRows({ rows, figureColumns, alerted, scrollRef, onOpen, onAlerts, onEdit, onDelete, onPin, onMove }) {
  const listRef = useRef(null);
  // Kept by id: sorting, filtering or a delete moves the row, not the stop.
  const [activeId, setActiveId] = useState(null);
  // Not looked for again at each draw: a scroll draws the list every frame.
  const activeIndex = useMemo(
    () => (activeId === null ? 0 : Math.max(0, rows.findIndex((r) => r.stock.id === activeId))),
    [rows, activeId],
  );
  // Rows are a fixed 34 px (app.css): placed by arithmetic and never measured, so that
  // a draw of the list does not wait on a layout of each row it adds; with no sizes to
  // keep by entry, a new list of the same length keeps the places worked out. A small
  // margin of rows: each dense row is a grid of up to twenty cells.
  const { items, totalSize, margin, onFocusIn, onFocusOut } = useVirtualRows({
    count: rows.length,
    scrollRef,
    listRef,
    estimate: 34,
    gap: 0,
    overscan: 6,
    keep: activeIndex,
  });

  // Rows hand their elements on as they come and go (lib/rowSlots.js); the row holding
  // the focus keeps its own.
  const drawn = useRef([]);
  const slotCount = useRef(0);
  const focusedId = useRef(null);
  drawn.current = takeSlots(
    drawn.current,
    items.map((item) => ({ id: rows[item.index].stock.id, index: item.index })),
    focusedId.current,
    () => slotCount.current++,
  );

  // A move asked by a key: drawn first (the row may have been far away), then focused.
  const pending = useRef(null);
  useLayoutEffect(() => {
    const want = pending.current;
    if (!want) return;
    const row = listRef.current?.querySelector(`.stock-row[data-index="${want.index}"]`);
    if (!row) return;
    pending.current = null;
    const target = want.action >= 0 ? (actionButtons(row)[want.action] ?? row) : row;
    target.focus({ preventScroll: true });
    reveal(row, scrollRef.current);
  });

  function onRowKey(e, index) {
    const row = e.currentTarget;
    const buttons = actionButtons(row);
    const action = buttons.indexOf(e.target);
    const sideways = actionTarget(e, action, buttons.length);
    if (sideways !== undefined) {
      e.preventDefault();
      (sideways < 0 ? row : buttons[sideways]).focus();
      return;
    }
    const screenful = Math.floor((scrollRef.current?.clientHeight ?? 0) / Math.max(1, row.offsetHeight)) - 1;
    const to = rowTarget(e, index, rows.length, screenful);
    if (to === null) return;
    // Not the page's own scrolling: the focused row brings the list with it.
    e.preventDefault();
    if (to === index) return;
    pending.current = { index: to, action };
    setActiveId(rows[to].stock.id);
  }

  return (
    <div
      class="stock-rows"
      role="rowgroup"
      ref={listRef}
      style={{ height: `${totalSize}px` }}
      onFocusIn={(e) => {
        onFocusIn(e);
        const row = e.target.closest('.stock-row');
        focusedId.current = row ? (rows[Number(row.dataset.index)]?.stock.id ?? null) : null;
        if (row) setActiveId(focusedId.current);
      }}
      onFocusOut={(e) => {
        onFocusOut(e);
        if (!e.currentTarget.contains(e.relatedTarget)) focusedId.current = null;
      }}
    >
      {items.map((item, i) => {
        const row = rows[item.index];
        const { stock } = row;
        return (
          <StockRow
            key={drawn.current[i].slot}
            index={item.index}
            count={rows.length}
            offset={item.start - margin}
            row={row}
            figureColumns={figureColumns}
            hasAlert={alerted.has(stock.code)}
            tabStop={item.index === activeIndex}
            onKeys={(e) => onRowKey(e, item.index)}
            onOpen={() => onOpen(item.index)}
            onAlerts={() => onAlerts(stock)}
            onEdit={() => onEdit(stock)}
            onDelete={(byKey) => onDelete(row, item.index, byKey)}
            onPin={() => onPin(stock, !stock.pinned)}
            onMove={onMove && ((to, byKey) => onMove(item.index, to, byKey))}
          />
        );
      })}
    </div>
  );
}

const actionButtons = (row) => [...row.querySelectorAll('.cell-actions button')];

// Scrolls the page up or down just enough to show the whole row; never sideways, so a
// table scrolled to its right-hand columns stays there as the focus moves down.
function reveal(row, scroller) {
  if (!scroller) return;
  const box = row.getBoundingClientRect();
  const view = scroller.getBoundingClientRect();
  if (box.top < view.top) scroller.scrollTop -= view.top - box.top;
  else if (box.bottom > view.bottom) scroller.scrollTop += box.bottom - view.bottom;
}
