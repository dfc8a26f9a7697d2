// Number display and entry rules shared by the pages.

export const RISE_COLOR = '#ff3b30';
export const FALL_COLOR = '#34c759';
// What the pages colour with: the theme's properties, which the 涨跌颜色 setting swaps
// and which follow the dark appearance.
export const RISE = 'var(--rise)';
export const FALL = 'var(--fall)';

// The backend writes a double that is not finite as null; such a value shows as "--"
// rather than breaking the row.
const isNumber = (x) => typeof x === 'number' && Number.isFinite(x);

// Fixed point from the exact stored double: 1.005 is stored just below 1.005 and so
// shows 1.00, which toFixed gets right and a decimal-rounding helper would not.
export function fixed2(x) {
  return isNumber(x) ? x.toFixed(2) : '--';
}

// The sign comes from the unrounded value: -0.001 shows "-0.00", 0 shows "+0.00".
export function signed2(x) {
  if (!isNumber(x)) return '--';
  return (x >= 0 ? '+' : '') + x.toFixed(2);
}

export function changeColor(change) {
  if (!isNumber(change) || change === 0) return 'var(--text-primary)';
  return change > 0 ? RISE : FALL;
}

// A change as the list shows it: a sign only when it moved, and grey when it did not
// (the sign and the colour from the value as shown, so "+0.00" never appears).
export function moveText(x, digits = 2, suffix = '') {
  if (!isNumber(x)) return '--';
  const text = x.toFixed(digits);
  if (Number(text) === 0) return (0).toFixed(digits) + suffix;
  return (x > 0 ? '+' : '') + text + suffix;
}

export function moveColor(x, digits = 2) {
  if (!isNumber(x) || Number(x.toFixed(digits)) === 0) return 'var(--text-secondary)';
  return x > 0 ? RISE : FALL;
}

// Digits after the point: funds and ETFs trade in tenths of a cent, stocks in cents.
export function priceDigits(code) {
  const c = String(code ?? '');
  // Open-end funds' net values carry four decimals.
  if (/^f_/i.test(c)) return 4;
  return /^(sh5\d{5}|sz1[5-8]\d{4})$/i.test(c) ? 3 : 2;
}

// Thousands separated with two decimals: 171050 → "171,050.00".
export function grouped(x, digits = 2) {
  if (!isNumber(x)) return '--';
  const [whole, fraction] = Math.abs(x).toFixed(digits).split('.');
  const sign = x < 0 && Number(whole + (fraction ?? '')) !== 0 ? '-' : '';
  return sign + whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',') + (fraction ? `.${fraction}` : '');
}

// A large figure in a narrow column: plain below 10,000, then 万 (10⁴) and 亿 (10⁸) with
// two decimals. The unit is picked after rounding, so 99,999,999 reads "1.00亿", not
// "10000.00万".
export function compact(x, digits = 2) {
  if (!isNumber(x)) return '--';
  const size = Math.abs(x);
  const sign = x < 0 && Number(size.toFixed(digits)) !== 0 ? '-' : '';
  const inUnit = (unit) => (size / unit).toFixed(digits);
  if (Number(size.toFixed(digits)) < 1e4) return sign + size.toFixed(digits);
  if (Number(inUnit(1e4)) < 1e4) return `${sign + inUnit(1e4)}万`;
  return `${sign + inUnit(1e8)}亿`;
}

// The same with a sign when it is not zero.
export function signedCompact(x, digits = 2) {
  if (!isNumber(x)) return '--';
  const text = compact(x, digits);
  if (Number.parseFloat(text) === 0) return text.replace('-', '');
  return x > 0 ? `+${text}` : text;
}

export function costText(cost) {
  return isNumber(cost) && cost > 0 ? cost.toFixed(2) : '--';
}

// The leading decimal number of the text; 0 when there is none.
export function parseCost(text) {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

// Optional sign and leading digits ("12.7" gives 12); 0 when there are none.
export function parseQuantity(text) {
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) ? value : 0;
}

// Like parseQuantity, but 0 and nothing both mean "use the default".
export function parseSetting(text, fallback) {
  return parseQuantity(text) || fallback;
}
