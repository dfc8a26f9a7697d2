// Number display and entry rules shared by the pages.

export const RISE_COLOR = '#ff3b30';
export const FALL_COLOR = '#34c759';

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
  return change > 0 ? RISE_COLOR : FALL_COLOR;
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
