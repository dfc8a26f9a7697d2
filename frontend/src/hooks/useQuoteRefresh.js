import { useEffect, useRef, useState } from 'preact/hooks';
import { getSettings } from '../api/api.js';
import { isMarketOpen } from '../lib/market.js';
import { createRefreshScheduler } from '../lib/refresh.js';
import { reportError } from '../store.js';

const isVisible = () => document.visibilityState !== 'hidden';

// Quote refresh for a page that shows quotes: `fetchForPage` fetches what the page
// shows and answers the quotes (or null when there was nothing to ask). Gives the
// market state, the refreshing flag, the instant of the last update and `refresh`
// for a fetch asked for now (the button, a changed list).
export function useQuoteRefresh(fetchForPage) {
  const fetchRef = useRef(fetchForPage);
  fetchRef.current = fetchForPage;
  const schedulerRef = useRef(null);
  const [status, setStatus] = useState(() => ({ open: isMarketOpen(Date.now()), refreshing: false, updatedAt: null }));

  useEffect(() => {
    const scheduler = createRefreshScheduler({
      fetch: () => fetchRef.current(),
      onChange: setStatus,
      onError: reportError,
      visible: isVisible,
    });
    schedulerRef.current = scheduler;
    const onVisibility = () => scheduler.visibilityChanged();
    document.addEventListener('visibilitychange', onVisibility);
    scheduler.start();
    // Until the settings answer, the default interval applies.
    getSettings().then((s) => scheduler.setIntervalSeconds(s.refresh_interval), () => {});
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      scheduler.stop();
    };
  }, []);

  return { ...status, refresh: () => schedulerRef.current?.request() };
}
