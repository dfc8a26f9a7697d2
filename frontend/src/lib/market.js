// Trading hours of the Shanghai and Shenzhen exchanges, in Shanghai time whatever the
// computer's own zone. China has kept UTC+8 all year since 1991, so a fixed offset is
// exact and needs no time-zone database.

const OFFSET_MS = 8 * 3600 * 1000;
const MINUTE_MS = 60 * 1000;
const DAY_MS = 24 * 3600 * 1000;

// Minutes after midnight, half-open: the morning call auction and session, then the
// afternoon session. 11:30 and 15:00 themselves are closed.
export const SESSIONS = [
  [9 * 60 + 15, 11 * 60 + 30],
  [13 * 60, 15 * 60],
];

// Before 09:25 the service still answers the previous trading day's date, so a day
// without today's date only proves a holiday from here on.
const HOLIDAY_EVIDENCE_FROM = 9 * 60 + 30;

const pad = (n) => String(n).padStart(2, '0');

// The wall clock in Shanghai at the instant `ms` (milliseconds since the epoch).
export function shanghaiTime(ms) {
  const d = new Date(ms + OFFSET_MS);
  return {
    date: `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`,
    weekday: d.getUTCDay(), // 0 Sunday … 6 Saturday
    minute: d.getUTCHours() * 60 + d.getUTCMinutes(),
    clock: `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`,
  };
}

// Midnight in Shanghai of the day holding `ms`, as an instant.
function shanghaiMidnight(ms) {
  return Math.floor((ms + OFFSET_MS) / DAY_MS) * DAY_MS - OFFSET_MS;
}

const isWeekday = (weekday) => weekday >= 1 && weekday <= 5;

export function isMarketOpen(ms) {
  const { weekday, minute } = shanghaiTime(ms);
  return isWeekday(weekday) && SESSIONS.some(([start, end]) => minute >= start && minute < end);
}

// The instant the open state next changes after `ms`: the end of the running session,
// or the start of the next one.
export function nextMarketChange(ms) {
  const midnight = shanghaiMidnight(ms);
  for (let day = 0; day < 8; day += 1) {
    const base = midnight + day * DAY_MS;
    if (!isWeekday(shanghaiTime(base).weekday)) continue;
    for (const [start, end] of SESSIONS) {
      for (const edge of [start, end]) {
        const at = base + edge * MINUTE_MS;
        if (at > ms) return at;
      }
    }
  }
  throw new Error('unreachable: a weekday comes within a week');
}

// The start of the first session on a later Shanghai day than the one holding `ms`.
export function nextSessionStartAfterToday(ms) {
  let base = shanghaiMidnight(ms) + DAY_MS;
  while (!isWeekday(shanghaiTime(base).weekday)) base += DAY_MS;
  return base + SESSIONS[0][0] * MINUTE_MS;
}

// Whether a refresh at `ms` that answered `quotes` shows the market closed today (a
// holiday): on a weekday from 09:30, quotes carry dates and none is today's. Quotes
// without a date (an unknown code, or a backend that does not send one) prove nothing.
export function closedToday(quotes, ms) {
  const { date, weekday, minute } = shanghaiTime(ms);
  if (!isWeekday(weekday) || minute < HOLIDAY_EVIDENCE_FROM) return false;
  const dates = quotes.map((q) => q?.date).filter((d) => typeof d === 'string' && d !== '');
  return dates.length > 0 && !dates.includes(date);
}
