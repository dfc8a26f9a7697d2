import { shanghaiTime } from '../lib/market.js';
import { newestQuoteTime, staleText } from '../lib/quoteStatus.js';

// Beside a page's title: when the prices were last fetched successfully, and the
// instant the service gave for the newest of them (`quotes`: the quotes shown), so that
// yesterday's close fetched this morning does not pass for a live price.
export function QuoteTimes({ updatedAt, quotes }) {
  const quoted = newestQuoteTime(quotes);
  return (
    <>
      {updatedAt !== null && <span class="updated-at">{`更新于 ${shanghaiTime(updatedAt).clock}`}</span>}
      {quoted !== null && <span class="quoted-at">{`行情时间 ${quoted}`}</span>}
    </>
  );
}

// Under the header while the last fetch failed: the prices shown are older than they
// look. Stays until a fetch succeeds; the button asks for one now.
export function StaleNotice({ failed, updatedAt, refreshing, onRetry }) {
  if (!failed) return null;
  return (
    <div class="stale-notice" role="status">
      <span>{staleText(updatedAt)}</span>
      <button type="button" class="button-retry" disabled={refreshing} onClick={onRetry}>
        重试
      </button>
    </div>
  );
}
