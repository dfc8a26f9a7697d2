import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  createAlert,
  createGroup,
  createStock,
  deleteGroup,
  deleteStock,
  fetchQuotes,
  getAlerts,
  getGroups,
  getStocks,
  pinStock,
  renameGroup,
  setGroupOrder,
  setStockOrder,
  updateAlert,
  updateStock,
} from '../api/api.js';
import { reportFiredAlerts } from '../lib/alertCheck.js';
import { fetchQuotesShared } from '../lib/names.js';
import { insertInOrder, moveNextTo, pinnedAt, placeAll, userOrder } from '../lib/order.js';
import { marketsOf } from '../lib/codes.js';
import { quoteCodes } from '../lib/portfolio.js';
import { closeUndoNotice, getState, reportError, showUndoNotice, subscribe } from '../store.js';
import { useQuoteRefresh } from './useQuoteRefresh.js';

// The list as last loaded or changed in this session. A return to the page draws it at
// once, without waiting for the round trip of ten thousand rows, and the fresh answer
// replaces it. Leaving the unlocked view forgets it.
let lastList = null;
let lastGroups = null;
subscribe(() => {
  if (getState().view !== 'main') {
    lastList = null;
    lastGroups = null;
  }
});

// The watchlist page's data: the stocks, their quotes and the price alerts, loaded when
// the page shows and refreshed on the quote schedule, and the changes the page makes to
// them. Each change reports its own failure in the notice.
// `groups` are the groups as get_groups last answered (null before the first answer).
export function useWatchlist() {
  // The stocks and alerts as last loaded or changed. They are kept in a ref as well as
  // drawn, because a fetch that the scheduler starts later must ask for the list as it is
  // then, even before it has been drawn.
  const [data, setData] = useState(() => ({ stocks: lastList ?? [], alerts: [], groups: lastGroups }));
  const dataRef = useRef(data);
  const change = (patch) => {
    dataRef.current = { ...dataRef.current, ...patch };
    if (patch.stocks) lastList = patch.stocks;
    if (patch.groups) lastGroups = patch.groups;
    setData(dataRef.current);
  };
  const [quotes, setQuotes] = useState(() => new Map());
  // Codes added since the last fetch and not quoted yet: the next fetch asks for these
  // alone and adds their quotes to the map, instead of asking for the whole list again.
  const addedCodes = useRef(null);

  const loadGroups = () => getGroups().then((groups) => change({ groups }), reportError);
  // Resolves with the list loaded, or with nothing when the load failed. Whatever changed
  // the list may have made or emptied a group, so the groups are asked for again too.
  const load = () => {
    loadGroups();
    return getStocks().then(
      (stocks) => {
        change({ stocks });
        return stocks;
      },
      (e) => reportError(e),
    );
  };
  // Resolves with the alerts loaded, or with nothing when the load failed.
  const loadAlerts = () =>
    getAlerts().then((alerts) => {
      change({ alerts });
      return alerts;
    }, reportError);

  const addQuotes = (answer) =>
    setQuotes((old) => {
      const next = new Map(old);
      for (const q of answer) next.set(q.code, q);
      return next;
    });

  // After each refresh; without an enabled alert there is nothing to ask.
  function checkFired(answer) {
    const { stocks, alerts } = dataRef.current;
    if (alerts.some((a) => a.enabled)) reportFiredAlerts(answer, stocks);
  }

  // The A-share indexes are always shown, so their hours always count. Walked once per
  // list, not at each draw (a quote answer, a letter typed into the search).
  const markets = useMemo(() => ['a', ...marketsOf(data.stocks)], [data.stocks]);
  const refreshing = useQuoteRefresh(async () => {
    const added = addedCodes.current;
    addedCodes.current = null;
    if (added) {
      // Shared with the dialog's question for the name, if that is still on its way.
      const answer = await fetchQuotesShared(added);
      addQuotes(answer);
      checkFired(answer);
      return answer;
    }
    // The list (in the order it is shown) and the indexes in one request, so an empty
    // list still asks.
    const answer = await fetchQuotes(quoteCodes(userOrder(dataRef.current.stocks)));
    // The whole map is replaced: a stock missing from the answer loses its old quote.
    setQuotes(new Map(answer.map((q) => [q.code, q])));
    checkFired(answer);
    return answer;
  }, markets);
  const { refresh } = refreshing;

  // The first load fetches the quotes of the list; an edit keeps the quotes shown.
  // The alerts come first, so that the first refresh already checks them.
  // The question for the quotes of ten thousand codes waits for the rows' first frame:
  // its answer is a network round trip away in any case, and the rows are not.
  useEffect(() => {
    Promise.all([load(), loadAlerts()]).then(([list]) => list && afterFirstFrame(refresh));
    // Once, when the page shows: a later load is asked for by the change that needs it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A stock the backend has just stored: it goes where the backend's order puts it, and
  // only a code without a quote yet is asked for.
  function showAdded(added, quote) {
    change({ stocks: insertInOrder(dataRef.current.stocks, added) });
    loadGroups();
    if (quote && !quotes.has(added.code)) addQuotes([quote]);
    else if (!quotes.has(added.code) && !addedCodes.current?.includes(added.code)) {
      addedCodes.current = [...(addedCodes.current ?? []), added.code];
      refresh();
    }
  }

  // Stores the entry: a change of `editing` (the stock as loaded), or a new stock when
  // `editing` is null. `entry` is the form as the dialog checked it (canonical code,
  // group filled in); `quote`, the quote of its code that the dialog's question for the
  // name brought. Resolves with true once stored.
  async function save(editing, entry, quote) {
    try {
      // A notes field never typed into is absent from the form and so left out here.
      if (editing) {
        await updateStock({ id: editing.id, ...entry });
        load();
        // An edit may change the code, which takes the alerts of the old one away.
        if (entry.code !== editing.code) loadAlerts();
        return true;
      }
      showAdded(await createStock(entry), quote);
      return true;
    } catch (e) {
      reportError(e);
      return false;
    }
  }

  // Deletes at once and offers to undo it; `name` is the name the row showed. The last
  // entry of a code takes the code's alerts with it: the alerts are read before and after,
  // and those gone are what an undo makes again.
  async function remove(stock, name) {
    try {
      const before = await getAlerts();
      await deleteStock(stock.id);
      const after = await loadAlerts();
      // Without the second answer, they went if no other entry of the code is left.
      const others = dataRef.current.stocks.some((s) => s.code === stock.code && s.id !== stock.id);
      const kept = new Set((after ?? (others ? before : [])).map((a) => a.id));
      const taken = before.filter((a) => a.code === stock.code && !kept.has(a.id));
      showUndoNotice(`已删除 ${name}`, () => restore(stock, taken));
      const list = await load();
      if (list) refresh();
    } catch (e) {
      reportError(e);
    }
  }

  // Brings a deleted entry back as it was (under a new id), then its alerts, each with its
  // kind, threshold and whether it was on.
  async function restore(stock, alerts) {
    const { code, name, group_name, cost_price, quantity, notes, position, pinned } = stock;
    try {
      // In its place again, and pinned if it was.
      const added = await createStock({ code, name, group_name, cost_price, quantity, notes, position, pinned });
      change({ stocks: insertInOrder(dataRef.current.stocks, added) });
      loadGroups();
      // The refresh after the delete let the code's quote go: it is asked for again.
      addedCodes.current = [...(addedCodes.current ?? []), added.code];
      refresh();
      for (const a of alerts) {
        const made = await createAlert(a.code, a.kind, a.threshold);
        if (!a.enabled) await updateAlert(made.id, a.threshold, false);
      }
    } catch (e) {
      reportError(e);
    }
    if (alerts.length > 0) loadAlerts();
  }

  // Changes of the order are shown at once and sent one after the other, so that the
  // last one sent is the one stored. One that fails brings the stored order back (the
  // list as it was, when nothing else changed it meanwhile) and says why.
  const ordering = useRef(Promise.resolve());
  function sendOrder(before, shown, send) {
    change({ stocks: shown });
    const sent = ordering.current.then(send);
    ordering.current = sent.catch(() => {});
    return sent.then(
      () => true,
      (e) => {
        reportError(e);
        if (dataRef.current.stocks === shown) change({ stocks: before });
        else load();
        return false;
      },
    );
  }

  // Moves the entry `id` just before the entry `target` in the user's order (after it
  // with `after`). Resolves with whether it was stored; a move across the pinned entries
  // is none.
  function reorder(id, target, after) {
    const before = dataRef.current.stocks;
    const moved = moveNextTo(userOrder(before), id, target, after);
    if (!moved) return Promise.resolve(false);
    const ids = moved.map((s) => s.id);
    return sendOrder(before, placeAll(before, moved), () => setStockOrder(ids));
  }

  // 置顶 puts the entry at the very top; 取消置顶 puts it first below the pinned ones.
  function pin(stock, pinned) {
    const before = dataRef.current.stocks;
    const moved = pinnedAt(userOrder(before), stock.id, pinned);
    if (!moved) return Promise.resolve(false);
    const ids = moved.map((s) => s.id);
    return sendOrder(before, placeAll(before, moved), () => pinStock(stock.id, pinned).then(() => setStockOrder(ids)));
  }

  // The offer to undo lasts only while the list it changes is shown.
  useEffect(() => () => closeUndoNotice(), []);

  // Resolves with true once the group is renamed (or merged into `to`).
  const rename = (from, to) =>
    renameGroup(from, to).then(
      () => {
        load();
        return true;
      },
      (e) => {
        reportError(e);
        return false;
      },
    );

  // Resolves with nothing once the empty group is made, or with the refusal's text (the
  // dialog shows it by its field). A new group goes after the stored ones, and the groups
  // only entries name come after those: `shown`, the tabs' order, is stored first, so that
  // the new tab lands at the end of the strip rather than before groups already shown.
  const addGroup = (name, shown) =>
    (shown.length > 0 ? setGroupOrder(shown) : Promise.resolve())
      .then(() => createGroup(name))
      .then(
      (groups) => {
        change({ groups });
        return null;
      },
      (e) => String(e),
    );

  // The entries move to 自选, or go (`deleteEntries`), and the alerts of codes no entry
  // keeps go with them. Resolves with true once done.
  const dropGroup = (name, deleteEntries) =>
    deleteGroup(name, deleteEntries).then(
      ({ deleted }) => {
        load();
        if (deleted > 0) loadAlerts();
        return true;
      },
      (e) => {
        reportError(e);
        return false;
      },
    );

  // The tabs show the new order at once; a refusal brings back the stored one.
  const orderGroups = (names) => {
    change({ groups: names });
    return setGroupOrder(names).then(
      (groups) => change({ groups }),
      (e) => {
        reportError(e);
        loadGroups();
      },
    );
  };

  return {
    ...data,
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
    ...refreshing,
    markets,
  };
}

// Runs `run` once, at the frame after the next one (so not in the tasks that follow the
// frame that paints what was just drawn); or after a short wait where no frame comes (a
// window hidden or minimised draws none).
function afterFirstFrame(run) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => requestAnimationFrame(once));
  setTimeout(once, 250);
}
