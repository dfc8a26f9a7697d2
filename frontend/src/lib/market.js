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

// Trading hours of the other markets, in each exchange's own time zone: Hong Kong keeps
// UTC+8 all year, New York changes with daylight saving, which Intl's zone data follows.
// Funds are priced once a day and have no trading state. Minutes after midnight,
// half-open.
export const MARKET_HOURS = {
  a: { zone: 'Asia/Shanghai', sessions: SESSIONS },
  hk: {
    zone: 'Asia/Hong_Kong',
    sessions: [
      [9 * 60 + 30, 12 * 60],
      [13 * 60, 16 * 60],
    ],
  },
  us: { zone: 'America/New_York', sessions: [[9 * 60 + 30, 16 * 60]] },
};

const zoneFormats = new Map();

// The wall clock in `zone` at `ms`: { year, month, day, weekday, minute }.
function wallClock(zone, ms) {
  let format = zoneFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      weekday: 'short',
    });
    zoneFormats.set(zone, format);
  }
  const parts = Object.fromEntries(format.formatToParts(ms).map((p) => [p.type, p.value]));
  const weekday = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'].indexOf(parts.weekday);
  return {
    year: Number(parts.year),
    month: Number(parts.month),
    day: Number(parts.day),
    weekday,
    minute: Number(parts.hour) * 60 + Number(parts.minute),
  };
}

// The instant at which the wall clock in `zone` reads `minute` on the given day. The
// sessions lie away from the small hours in which clocks are changed, so two rounds of
// correcting by the zone's offset settle on the one instant.
function instantOf(zone, { year, month, day }, minute) {
  const wanted = Date.UTC(year, month - 1, day) + minute * MINUTE_MS;
  let at = wanted;
  for (let round = 0; round < 2; round += 1) {
    const c = wallClock(zone, at);
    at += wanted - (Date.UTC(c.year, c.month - 1, c.day) + c.minute * MINUTE_MS);
  }
  return at;
}

// Whether `market` ('a', 'hk', 'us'; 'fund' never) trades at the instant `ms`.
export function isOpenIn(market, ms) {
  const hours = MARKET_HOURS[market];
  if (!hours) return false;
  const { weekday, minute } = wallClock(hours.zone, ms);
  return isWeekday(weekday) && hours.sessions.some(([start, end]) => minute >= start && minute < end);
}

// The instant after `ms` at which `market`'s open state next changes; Infinity for a
// market without trading hours.
export function nextChangeIn(market, ms) {
  const hours = MARKET_HOURS[market];
  if (!hours) return Infinity;
  for (let day = 0; day < 9; day += 1) {
    const c = wallClock(hours.zone, ms + day * DAY_MS);
    if (!isWeekday(c.weekday)) continue;
    for (const [start, end] of hours.sessions) {
      for (const edge of [start, end]) {
        const at = instantOf(hours.zone, c, edge);
        if (at > ms) return at;
      }
    }
  }
  throw new Error('unreachable: a weekday comes within a week');
}

// The open state of each market of `markets` at `ms`, in the order given, funds left out:
// [{ market, open }].
export function marketStates(markets, ms) {
  return [...new Set(markets)].filter((m) => MARKET_HOURS[m]).map((market) => ({ market, open: isOpenIn(market, ms) }));
}
