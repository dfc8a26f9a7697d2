import { MARKET_NAMES } from '../lib/codes.js';
import { MARKET_HOURS, shanghaiTime } from '../lib/market.js';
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

// The trading state beside a page's title, one per market with trading hours among
// `markets` (funds have none), A-shares, Hong Kong, US in that order. A list of A-shares alone shows the one state it always
// did; Hong Kong's quotes from this service may come late, and say so.
export function MarketStates({ markets, open, openMarkets }) {
  const present = new Set(markets);
  const shown = Object.keys(MARKET_HOURS).filter((m) => present.has(m));
  if (shown.length === 1 && shown[0] === 'a') {
    return <span class={open ? 'market-status market-open' : 'market-status'}>{open ? '交易中' : '休市'}</span>;
  }
  const trading = new Set(String(openMarkets ?? '').split(','));
  return shown.map((m) => (
    <span key={m} class={trading.has(m) ? 'market-status market-open' : 'market-status'} data-market={m}>
      {`${MARKET_NAMES[m]} ${trading.has(m) ? '交易中' : '休市'}${m === 'hk' ? ' · 延时' : ''}`}
    </span>
  ));
}
