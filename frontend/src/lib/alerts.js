// Price alerts on the page: their kinds as the user reads them, what check_alerts is
// sent, the text of one that fired, and its delivery as a notification.
import { fixed2 } from './format.js';

export const ALERT_KINDS = [
  { kind: 'price_above', label: '价格高于', unit: '元', reached: '价格突破', now: '现价' },
  { kind: 'price_below', label: '价格低于', unit: '元', reached: '价格跌破', now: '现价' },
  { kind: 'change_above', label: '涨跌幅高于', unit: '%', reached: '涨跌幅突破', now: '现涨跌幅' },
  { kind: 'change_below', label: '涨跌幅低于', unit: '%', reached: '涨跌幅跌破', now: '现涨跌幅' },
];

const kindOf = (kind) => ALERT_KINDS.find((k) => k.kind === kind);
const isPrice = (kind) => kind.startsWith('price_');

export function kindLabel(kind) {
  return kindOf(kind)?.label ?? kind;
}

// The threshold as the list shows it: "1800.00" for a price, "-5.00%" for a change, "--"
// for a figure that is missing.
export function thresholdText(kind, threshold) {
  if (isPrice(kind) || !Number.isFinite(threshold)) return fixed2(threshold);
  return `${fixed2(threshold)}%`;
}

// The codes that have an enabled alert: their rows show a bell.
export function codesWithAlerts(alerts) {
  return new Set(alerts.filter((a) => a.enabled).map((a) => a.code));
}

const pad = (n) => String(n).padStart(2, '0');
const HOUR_MS = 3600 * 1000;

// The instant of `hour` o'clock UTC on the `nth` Sunday of a month.
function nthSundayUtc(year, month, nth, hour) {
  const first = new Date(Date.UTC(year, month, 1)).getUTCDay();
  const day = 1 + ((7 - first) % 7) + (nth - 1) * 7;
  return Date.UTC(year, month, day, hour);
}

// Today's date, "YYYY-MM-DD", where `code` trades at the instant `ms`: New York for "gb_"
// codes (UTC-5, UTC-4 from the second Sunday of March 02:00 to the first Sunday of
// November 02:00 local), else Shanghai, whose clock Hong Kong shares (UTC+8 all year).
export function marketToday(code, ms) {
  let offset = 8;
  if (code.startsWith('gb_')) {
    const year = new Date(ms).getUTCFullYear();
    const summer = ms >= nthSundayUtc(year, 2, 2, 7) && ms < nthSundayUtc(year, 10, 1, 6);
    offset = summer ? -4 : -5;
  }
  const d = new Date(ms + offset * HOUR_MS);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
}

// Only what a check reads, so that a long list of quotes stays a short message; and only
// quotes of their market's current day: yesterday's close, still answered at night or
// before the open, must neither fire an alert nor arm it again. A quote without a date
// is taken as today's.
export function alertQuotes(quotes, now = Date.now()) {
  return quotes
    .filter((q) => !q.date || q.date === marketToday(q.code, now))
    .map(({ code, current_price, change_percent }) => ({ code, current_price, change_percent }));
}

// "贵州茅台 sh600519 价格突破 1800.00 (现价 1801.50)"; without a name, the code alone.
export function firedText(fired, name) {
  const k = kindOf(fired.kind);
  const who = name ? `${name} ${fired.code}` : fired.code;
  if (!k) return `${who} ${fired.kind} ${fixed2(fired.threshold)}`;
  const now = isPrice(fired.kind) ? fired.current_price : fired.change_percent;
  return `${who} ${k.reached} ${thresholdText(fired.kind, fired.threshold)} (${k.now} ${thresholdText(
    fired.kind,
    now,
  )})`;
}

// A threshold typed by the user, or the reason it cannot be one.
export function parseThreshold(kind, text) {
  const value = Number(String(text).trim());
  if (String(text).trim() === '' || !Number.isFinite(value)) return { error: '请输入阈值' };
  if (isPrice(kind) && value <= 0) return { error: '价格阈值必须大于 0' };
  return { value };
}

const NOTIFICATION_TITLE = 'Moravik 价格提醒';

// A desktop notification, where the user (or the window) allows them. The page's own
// notice shows the same text whatever the answer. Title and body are plain text, a
// stock name with "<" or "&" included: whoever hands them to the desktop's notification
// service (the browser, or the window) escapes them for it, and a second escape here
// would show as "&lt;".
export function notify(text) {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return false;
  try {
    new Notification(NOTIFICATION_TITLE, { body: text });
    return true;
  } catch {
    return false;
  }
}

// Asked once, when the first alert is made: a browser only asks while the user acts.
export function askNotificationPermission() {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  try {
    Notification.requestPermission().catch(() => {});
  } catch {
    // An old engine without the promise form: alerts still show in the notice.
  }
}

// When an alert last fired, in the computer's own time: "2025-01-15 10:00:05"; '' for
// never or a time that cannot be read.
export function firedAtText(stamp) {
  const ms = stamp ? Date.parse(stamp) : NaN;
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(
    d.getSeconds(),
  )}`;
}

// Whether this browser will not show notifications: refused, or none to be had.
export function notificationsRefused() {
  return typeof Notification === 'undefined' || Notification.permission === 'denied';
}
