// The figures of a stock's own page from its quote: pure, for the page and its tests.
import { displayCode, MARKET_NAMES, marketOf } from './codes.js';
import { limitState, priceLimits } from './limits.js';
import { quoteFigures } from './portfolio.js';

const MARKETS = { sh: '沪', sz: '深', bj: '北' };

// { digits: "600519", market: "沪" } for a code the exchanges know ("00700" 港股,
// "BRK.B" 美股, "000001" 基金 for the other markets), else the code as is.
export function splitCode(code) {
  const m = /^(sh|sz|bj)(\d{6})$/i.exec(String(code ?? ''));
  if (m) return { digits: m[2], market: MARKETS[m[1].toLowerCase()] };
  const market = marketOf(code);
  if (market !== 'a') return { digits: displayCode(code), market: MARKET_NAMES[market] };
  return { digits: String(code ?? ''), market: '' };
}

const finite = (x) => typeof x === 'number' && Number.isFinite(x);
const above0 = (x) => (finite(x) && x > 0 ? x : null);

// Each price a number or null ("--"); volume in 手 (the quote's is in shares).
export function dayFigures(code, quote) {
  const q = quoteFigures(quote);
  if (!q) return null;
  const prevClose = above0(quote.prev_close);
  const limits = priceLimits(code, quote.name, prevClose);
  const high = q.traded ? above0(quote.high) : null;
  const low = q.traded ? above0(quote.low) : null;
  return {
    ...q,
    prevClose,
    open: q.traded ? above0(quote.open) : null,
    high,
    low,
    volume: finite(quote.volume) ? quote.volume : null,
    volumeLots: finite(quote.volume) ? quote.volume / 100 : null,
    amount: finite(quote.amount) ? quote.amount : null,
    amplitude: high !== null && low !== null && prevClose ? ((high - low) / prevClose) * 100 : null,
    limits,
    limit: q.traded ? limitState(limits, q.price) : null,
  };
}

// The five asks from the fifth down to the first, then the five bids from the first;
// missing levels as empty rows. Volumes in 手.
export function bookRows(quote) {
  const level = (side, list, i) => {
    const entry = Array.isArray(list) ? list[i] : null;
    const price = above0(entry?.price);
    return {
      label: `${side}${'一二三四五'[i]}`,
      price,
      lots: price !== null && finite(entry.volume) ? Math.round(entry.volume / 100) : null,
    };
  };
  const asks = [4, 3, 2, 1, 0].map((i) => level('卖', quote?.asks, i));
  const bids = [0, 1, 2, 3, 4].map((i) => level('买', quote?.bids, i));
  return { asks, bids };
}
