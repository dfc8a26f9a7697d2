// Made-up but plausible chart data for the stand-in (quote-server.mjs), in the chart
// service's shapes: 640 trading days ending on the stand-in's date, weeks and months
// made from them, and a day of minutes 09:30–11:30, 13:00–15:00. The same code and date
// always give the same numbers.

const DAYS = 640;
const INDICES = new Set(['sh000001', 'sz399001', 'sz399006', 'sh000300']);
// Before this many days from the end a dividend was paid: the unadjusted prices stand
// that much higher than the forward-adjusted ones.
const DIVIDEND_DAYS_BACK = 120;
const DIVIDEND_FACTOR = 1.03;

function random(seedText) {
  let seed = 2166136261;
  for (const c of seedText) seed = Math.imul(seed ^ c.charCodeAt(0), 16777619) >>> 0;
  return () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 4294967296;
  };
}

const iso = (d) => d.toISOString().slice(0, 10);
const round2 = (x) => Math.round(x * 100) / 100;

// The trading days (Monday to Friday) up to and including `last`, oldest first.
function tradingDays(last, count) {
  const days = [];
  const d = new Date(`${last}T00:00:00Z`);
  while (days.length < count) {
    const weekday = d.getUTCDay();
    if (weekday !== 0 && weekday !== 6) days.push(iso(d));
    d.setUTCDate(d.getUTCDate() - 1);
  }
  return days.reverse();
}

// Daily bars [date, open, close, high, low, volume] of the forward-adjusted series; the
// last close is the quote's price (or its previous close before any trade).
function dailyBars(entry, code, date) {
  const [, prev, price] = entry;
  const next = random(`${code}/${date}`);
  const days = tradingDays(date, DAYS);
  const bars = new Array(DAYS);
  let close = price || prev;
  for (let i = DAYS - 1; i >= 0; i -= 1) {
    const open = close * (1 + (next() - 0.5) * 0.03);
    const high = Math.max(open, close) * (1 + next() * 0.015);
    const low = Math.min(open, close) * (1 - next() * 0.015);
    const volume = Math.round(20000 + next() * 80000);
    bars[i] = [days[i], round2(open), round2(close), round2(high), round2(low), volume];
    // The day before closed where this one's walk started from.
    close = i === DAYS - 1 ? prev : open * (1 + (next() - 0.5) * 0.01);
  }
  return bars;
}

function unadjusted(bars) {
  return bars.map((bar, i) =>
    i < bars.length - DIVIDEND_DAYS_BACK
      ? [bar[0], ...bar.slice(1, 5).map((p) => round2(p * DIVIDEND_FACTOR)), bar[5]]
      : bar);
}

// Weeks (Monday to Sunday) or months of daily bars, each dated by its last day.
function aggregate(bars, period) {
  const keyOf = (date) => {
    if (period === 'month') return date.slice(0, 7);
    const d = new Date(`${date}T00:00:00Z`);
    d.setUTCDate(d.getUTCDate() - ((d.getUTCDay() + 6) % 7));
    return iso(d);
  };
  const out = [];
  let key = null;
  for (const [date, open, close, high, low, volume] of bars) {
    const k = keyOf(date);
    if (k !== key) {
      out.push([date, open, close, high, low, volume]);
      key = k;
    } else {
      const last = out[out.length - 1];
      last[0] = date;
      last[2] = close;
      last[3] = Math.max(last[3], high);
      last[4] = Math.min(last[4], low);
      last[5] += volume;
    }
  }
  return out;
}

const asText = (bars) =>
  bars.map(([date, ...numbers]) => [date, ...numbers.map((n, i) => (i < 4 ? n.toFixed(2) : n.toFixed(3)))]);

export function klineAnswer(book, code, period, count, adjust, date, empty) {
  const entry = book[code];
  if (!entry || !['day', 'week', 'month'].includes(period)) return { code: 0, msg: '', data: {} };
  const adjusted = adjust === 'qfq' && !INDICES.has(code);
  let bars = dailyBars(entry, code, date);
  if (!adjusted) bars = INDICES.has(code) ? bars : unadjusted(bars);
  if (period !== 'day') bars = aggregate(bars, period);
  bars = empty ? [] : asText(bars.slice(-Math.max(1, Math.min(count || 320, DAYS))));
  // As the real answer sometimes does: a dividend note as a 7th element of one row.
  if (bars.length > DIVIDEND_DAYS_BACK && period === 'day') {
    bars[bars.length - DIVIDEND_DAYS_BACK].push({ nd: '2023', fh_sh: '25.9', djr: 'x', FHcontent: '10派25.9元' });
  }
  const key = (adjusted ? 'qfq' : '') + period;
  return { code: 0, msg: '', data: { [code]: { [key]: bars, qt: {}, version: '16' } } };
}

// 09:30..11:30 and 13:00..15:00 as "HHMM".
function minuteTimes() {
  const times = [];
  const add = (from, to) => {
    for (let m = from; m <= to; m += 1) {
      times.push(`${String(Math.floor(m / 60)).padStart(2, '0')}${String(m % 60).padStart(2, '0')}`);
    }
  };
  add(9 * 60 + 30, 11 * 60 + 30);
  add(13 * 60, 15 * 60);
  return times;
}

export function minutesAnswer(book, code, date, empty, withQuote) {
  const entry = book[code];
  if (!entry) return { code: 0, msg: '', data: {} };
  const [name, prev, price] = entry;
  const next = random(`${code}/${date}/minutes`);
  const times = minuteTimes();
  const last = price || prev;
  let volume = 0;
  let amount = 0;
  const points = empty ? [] : times.map((time, i) => {
    // A walk from the previous close that ends on the price.
    const along = (i + 1) / times.length;
    const wave = i === times.length - 1 ? 0 : prev * 0.004 * Math.sin(i / 9) * (next() + 0.5);
    const p = round2(prev + (last - prev) * along + wave);
    const lots = price ? Math.round(50 + next() * 400) : 0;
    volume += lots;
    amount += lots * 100 * p;
    return `${time} ${p.toFixed(2)} ${volume} ${amount.toFixed(2)}`;
  });
  const item = { data: { data: points, date: date.replaceAll('-', '') } };
  if (withQuote) item.qt = { [code]: ['1', name, code.slice(2), last.toFixed(2), prev.toFixed(2)] };
  return { code: 0, msg: '', data: { [code]: item } };
}
