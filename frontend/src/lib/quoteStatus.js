// What the page says about the prices it shows: when they were fetched, the instant the
// quote service gave them, and whether the last fetch failed. Free of the UI.
import { shanghaiTime } from './market.js';

// A failure's text is a headline, optionally followed by the words of the network
// library after this separator; the headline never contains it.
export const DETAILS_SEPARATOR = ' · 详情: ';

// { headline, details }: the text before the first separator, and what follows it
// ('' when there is none).
export function splitFailure(text) {
  const s = String(text);
  const at = s.indexOf(DETAILS_SEPARATOR);
  if (at < 0) return { headline: s, details: '' };
  return { headline: s.slice(0, at), details: s.slice(at + DETAILS_SEPARATOR.length) };
}

const DATE = /^\d{4}-(\d{2}-\d{2})$/;
const TIME = /^\d{2}:\d{2}:\d{2}$/;

// The newest date and time the service gave among `quotes` (any iterable of quotes), as
// "MM-DD HH:MM:SS", or null when none carries both. Dates and times of this fixed form
// order as text.
export function newestQuoteTime(quotes) {
  let newest = null;
  for (const q of quotes) {
    if (!q || !DATE.test(q.date ?? '') || !TIME.test(q.time ?? '')) continue;
    const stamp = `${q.date} ${q.time}`;
    if (newest === null || stamp > newest) newest = stamp;
  }
  return newest === null ? null : newest.slice(5);
}

// The line that stays while the prices are stale: when they were fetched, if ever.
export function staleText(updatedAt) {
  return updatedAt === null
    ? '行情更新失败'
    : `行情更新失败，显示的是 ${shanghaiTime(updatedAt).clock} 的价格`;
}
