// When the page fetches quotes by itself: every interval while the market is open and
// the page is visible, never two fetches at once, and not at all on a holiday once the
// quotes show it. Free of the UI, so fake timers can drive it.
import { DEFAULT_SETTINGS } from './settings.js';
import { marketOf } from './codes.js';
import {
  closedToday,
  isMarketOpen,
  isOpenIn,
  nextChangeIn,
  nextMarketChange,
  nextSessionStartAfterToday,
  shanghaiTime,
} from './market.js';

export const MIN_INTERVAL_SECONDS = 10;
// While closed, look again at least this often: after a suspended machine wakes or
// the clock is changed, a single long timer could sleep through the opening.
const RECHECK_MS = 60 * 1000;

export function intervalMs(seconds) {
  const s = Number.isFinite(seconds) ? seconds : DEFAULT_SETTINGS.refresh_interval;
  return Math.max(MIN_INTERVAL_SECONDS, s) * 1000;
}

// intervalSeconds: the refresh_interval setting in force (setIntervalSeconds changes it).
// fetch: () => Promise of the quotes answered, or null when nothing was asked.
// onChange: receives { open, refreshing, updatedAt, failed } whenever one of them
// changes. `updatedAt` is the instant of the last fetch that succeeded, never of one that
// failed; `failed` holds from a failed fetch until one succeeds, while the prices shown
// are those of `updatedAt` (or none).
// markets: () => the markets whose quotes the page shows ('a', 'hk', 'us', 'fund'); the
// timer runs while any of them trades. `openMarkets` in the status lists those trading,
// comma-separated, in the order given.
// onError: receives each failure of a fetch asked for by the user, and the first
// failure of a run of automatic ones (a dead service must not flash a notice forever).
export function createRefreshScheduler({
  fetch,
  intervalSeconds,
  onChange = () => {},
  onError = () => {},
  now = () => Date.now(),
  visible = () => true,
  markets = () => ['a'],
}) {
  let interval = intervalMs(intervalSeconds);
  let startedAt = now();
  let lastFetchAt = null;
  let closedUntil = 0;
  let running = null;
  let again = false;
  let timer = null;
  let stopped = true;
  let failing = false;
  let status = { open: false, openMarkets: '', refreshing: false, updatedAt: null, failed: false };

  // A holiday learnt from the A-share quotes closes only the A-share market.
  const openIn = (market, t) => (market === 'a' ? t >= closedUntil && isMarketOpen(t) : isOpenIn(market, t));
  const openMarketsAt = (t) => [...new Set(markets())].filter((m) => openIn(m, t));
  const openAt = (t) => openMarketsAt(t).length > 0;
  const nextChangeOf = (market, t) => {
    if (market !== 'a') return nextChangeIn(market, t);
    return closedUntil > t ? closedUntil : nextMarketChange(t);
  };
  const nextChange = (t) => Math.min(...[...new Set(markets())].map((m) => nextChangeOf(m, t)), Infinity);
  const dueAt = () => (lastFetchAt ?? startedAt) + interval;

  function publish(patch) {
    const next = { ...status, ...patch };
    if (Object.keys(next).every((k) => next[k] === status[k])) return;
    status = next;
    if (!stopped) onChange(status);
  }

  function learnFrom(answer, t) {
    if (!Array.isArray(answer)) return;
    // Other markets keep other calendars (and funds date their last value): only A-share
    // dates tell an A-share holiday.
    const quotes = answer.filter((q) => marketOf(q?.code) === 'a');
    if (closedToday(quotes, t)) closedUntil = nextSessionStartAfterToday(t);
    else if (quotes.some((q) => q?.date === shanghaiTime(t).date)) closedUntil = 0;
  }

  // One fetch at a time: a request during a fetch is served by one more fetch after it,
  // so a list that changed meanwhile is still fetched.
  function run(automatic) {
    if (running) {
      if (!automatic) again = true;
      return running;
    }
    clearTimeout(timer);
    timer = null;
    publish({ refreshing: true });
    running = (async () => {
      try {
        const quotes = await fetch();
        const t = now();
        learnFrom(quotes, t);
        failing = false;
        publish(quotes ? { updatedAt: t, failed: false } : { failed: false });
      } catch (e) {
        if (!automatic || (!failing && !stopped)) onError(e);
        failing = true;
        publish({ failed: true });
      } finally {
        lastFetchAt = now();
        running = null;
      }
      if (again && !stopped) {
        again = false;
        return run(false);
      }
      publish({ refreshing: false });
      schedule();
      return undefined;
    })();
    return running;
  }

  function schedule() {
    clearTimeout(timer);
    timer = null;
    if (stopped || running) return;
    const t = now();
    const openMarkets = openMarketsAt(t);
    const open = openMarkets.length > 0;
    publish({ open, openMarkets: openMarkets.join(',') });
    if (!visible()) return;
    let at;
    if (open) at = Math.min(dueAt(), nextChange(t));
    else at = Math.min(nextChange(t), t + RECHECK_MS);
    timer = setTimeout(tick, Math.max(0, at - t));
  }

  function tick() {
    timer = null;
    const t = now();
    if (visible() && openAt(t) && dueAt() <= t) run(true);
    else schedule();
  }

  return {
    start() {
      stopped = false;
      startedAt = now();
      schedule();
    },
    stop() {
      stopped = true;
      clearTimeout(timer);
      timer = null;
    },
    setIntervalSeconds(seconds) {
      interval = intervalMs(seconds);
      schedule();
    },
    // The markets of the list changed: the timer follows their hours from now.
    marketsChanged() {
      schedule();
    },
    // A fetch the user (or a changed list) asked for: runs whatever the hour.
    request() {
      return run(false);
    },
    // On becoming visible, a fetch older than the interval is repeated at once.
    visibilityChanged() {
      tick();
    },
    get status() {
      return status;
    },
  };
}
