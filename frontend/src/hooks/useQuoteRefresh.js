import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { isMarketOpen } from '../lib/market.js';
import { createRefreshScheduler } from '../lib/refresh.js';
import { reportError, useStore } from '../store.js';

const isVisible = () => document.visibilityState !== 'hidden';
const DEFAULT_MARKETS = ['a'];

// Quote refresh for a page that shows quotes: `fetchForPage` fetches what the page
// shows and answers the quotes (or null when there was nothing to ask). Gives the
// market state, the refreshing flag, the instant of the last update and `refresh`
// for a fetch asked for now (the button, a changed list). The interval is the
// `refresh_interval` setting, followed when it changes. `markets`: the markets of the
// quotes shown ('a', 'hk', 'us', 'fund'); the timer runs while any of them trades.
export function useQuoteRefresh(fetchForPage, markets = DEFAULT_MARKETS) {
  const fetchRef = useRef(fetchForPage);
  fetchRef.current = fetchForPage;
  const marketsRef = useRef([...new Set(markets)]);
  const marketsKey = [...new Set(markets)].join(',');
  const seconds = useStore((s) => s.settings.refresh_interval);
  const secondsRef = useRef(seconds);
  const schedulerRef = useRef(null);
  const [status, setStatus] = useState(() => ({ open: isMarketOpen(Date.now()), refreshing: false, updatedAt: null }));

  useEffect(() => {
    const scheduler = createRefreshScheduler({
      fetch: () => fetchRef.current(),
      intervalSeconds: secondsRef.current,
      onChange: setStatus,
      onError: reportError,
      visible: isVisible,
      markets: () => marketsRef.current,
    });
    schedulerRef.current = scheduler;
    const onVisibility = () => scheduler.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    scheduler.start();
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      scheduler.stop();
    };
  }, []);

  // At once, as the idle count follows its setting (see useAutoLock).
  useLayoutEffect(() => {
    if (secondsRef.current === seconds) return;
    secondsRef.current = seconds;
    schedulerRef.current?.setIntervalSeconds(seconds);
  }, [seconds]);

  useLayoutEffect(() => {
    if (marketsRef.current.join(',') === marketsKey) return;
    marketsRef.current = marketsKey.split(',').filter(Boolean);
    schedulerRef.current?.marketsChanged();
  }, [marketsKey]);

  const refresh = useCallback(() => schedulerRef.current?.request(), []);
  return { ...status, refresh };
}
