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

// Only what a check reads, so that a long list of quotes stays a short message.
export function alertQuotes(quotes) {
  return quotes.map(({ code, current_price, change_percent }) => ({ code, current_price, change_percent }));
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
