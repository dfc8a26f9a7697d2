import { useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { DEFAULT_SETTINGS, withDefaults } from './lib/settings.js';

// One global store. A component reads the part it needs through `useStore(selector)` and
// redraws only when that part changes, so a notice does not redraw the watchlist.
// `watchlistSort` is the watchlist's chosen order ({ key, dir } or null): it lives here so
// that it outlasts page switches and locking, and ends with the process.
// `error` is the notice's text; `noticeKind` says whether it reports a failure ('error')
// or brings news the user asked for ('alert', a price alert that fired).
// `alertNotice` is the notice of alerts that fired ({ text }), or null.
// `undoNotice` offers to take back the last deletion ({ text, undo }), or null.
// `unseenFirings` counts the alerts that fired since the alert log was last opened here.
// `settings` are the stored settings, read once after each unlock and replaced by a save;
// outside the main view, and until the answer, they are the defaults.
// `stockView` is the stock's own page when one is open: `items`, the stocks it moves
// through as the list showed them ({ code, stock, quote }, `stock` null for an index), and
// `index`, the one shown. Another page or locking closes it.
let state = {
  view: 'unlock',
  page: 'stocks',
  error: '',
  noticeKind: 'error',
  alertNotice: null,
  undoNotice: null,
  unseenFirings: 0,
  lockReason: '',
  watchlistSort: null,
  settings: DEFAULT_SETTINGS,
  stockView: null,
};
const listeners = new Set();

function update(patch) {
  state = { ...state, ...patch };
  for (const listener of listeners) listener();
}

export function getState() {
  return state;
}

export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Leaving the main view forgets the settings and the notices with everything else that
// was unlocked.
// `lockReason` is what the unlock screen says about why it came ('' for nothing).
export const setView = (view, lockReason = '') =>
  update(
    view === 'main'
      ? { view, lockReason: '' }
      : { view, lockReason, settings: DEFAULT_SETTINGS, stockView: null, alertNotice: null, undoNotice: null, unseenFirings: 0 },
  );
export const setPage = (page) => update({ page, stockView: null });
export const openStock = (items, index) => update({ stockView: { items, index } });
export const closeStock = () => update({ stockView: null });
// The previous (-1) or next (+1) stock of the list, staying at its ends.
export function moveStock(step) {
  const view = state.stockView;
  if (!view) return;
  const index = Math.min(view.items.length - 1, Math.max(0, view.index + step));
  if (index !== view.index) update({ stockView: { ...view, index } });
}
export const setWatchlistSort = (watchlistSort) => update({ watchlistSort });
export const setSettings = (settings) => update({ settings: withDefaults(settings) });

// Each message starts its own timer and none is cancelled: a timer clears whatever
// message is showing when it ends, so notices never pile up unseen.
export function setError(text, noticeKind = 'error') {
  update({ error: text, noticeKind });
  if (text) setTimeout(() => update({ error: '' }), 3000);
}

// Price alerts that fired, one line each, in a notice of their own that stays until the
// user closes it or 10 s pass; a later notice is not cut short by an earlier one's timer.
export const ALERT_NOTICE_MS = 10_000;
export function showAlertNotice(text) {
  const notice = { text };
  update({ alertNotice: notice });
  setTimeout(() => closeAlertNotice(notice), ALERT_NOTICE_MS);
}
// Closes `notice`, or whichever is showing when none is named.
export function closeAlertNotice(notice) {
  if (!notice || state.alertNotice === notice) update({ alertNotice: null });
}
// A deletion that can be taken back for 8 s: `text` says what went, `undo` brings it
// back. A later deletion's notice replaces it, and its timer leaves the later one alone.
export const UNDO_NOTICE_MS = 8000;
export function showUndoNotice(text, undo) {
  const notice = { text, undo };
  update({ undoNotice: notice });
  setTimeout(() => closeUndoNotice(notice), UNDO_NOTICE_MS);
}
// Closes `notice`, or whichever is showing when none is named.
export function closeUndoNotice(notice) {
  if (!notice || state.undoNotice === notice) update({ undoNotice: null });
}
export const noteFirings = (count) => update({ unseenFirings: state.unseenFirings + count });
export const clearUnseenFirings = () => update({ unseenFirings: 0 });

// Every failure a screen reports reaches the notice the same way: as the rejection's
// text, which for this backend is the error's message unchanged.
export function reportError(error) {
  setError(String(error));
}

// The part of the state that `select` picks, e.g. useStore((s) => s.page). The component
// redraws when that part is no longer the same value (Object.is), and only then: a
// selector must pick a stored value, not build a new object on each call.
export function useStore(select) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  const selected = select(state);
  const latest = useRef(null);
  latest.current = { select, selected };
  useLayoutEffect(() => {
    const check = () => {
      if (!Object.is(latest.current.select(state), latest.current.selected)) redraw();
    };
    const unsubscribe = subscribe(check);
    // A change between the render and this subscription would otherwise be missed.
    check();
    return unsubscribe;
  }, []);
  return selected;
}
