import { useLayoutEffect, useReducer } from 'preact/hooks';

// One global store: every reader redraws on any change, which is cheap at this size.
// `watchlistSort` is the watchlist's chosen order ({ key, dir } or null): it lives here so
// that it outlasts page switches and locking, and ends with the process.
// `error` is the notice's text; `noticeKind` says whether it reports a failure ('error')
// or brings news the user asked for ('alert', a price alert that fired).
let state = { view: 'unlock', page: 'stocks', error: '', noticeKind: 'error', watchlistSort: null };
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

export const setView = (view) => update({ view });
export const setPage = (page) => update({ page });
export const setWatchlistSort = (watchlistSort) => update({ watchlistSort });

// Each message starts its own timer and none is cancelled: a timer clears whatever
// message is showing when it ends, so notices never pile up unseen.
export function setError(text, noticeKind = 'error') {
  update({ error: text, noticeKind });
  if (text) setTimeout(() => update({ error: '' }), 3000);
}

// Price alerts that fired, one line each, in the same notice.
export function showAlertNotice(text) {
  setError(text, 'alert');
}

// Every failure a screen reports reaches the notice the same way: as the rejection's
// text, which for this backend is the error's message unchanged.
export function reportError(error) {
  setError(String(error));
}

export function useStore() {
  const [, redraw] = useReducer((n) => n + 1, 0);
  useLayoutEffect(() => {
    const seen = state;
    const unsubscribe = subscribe(redraw);
    // A change between the render and this subscription would otherwise be missed.
    if (seen !== state) redraw();
    return unsubscribe;
  }, []);
  return state;
}
