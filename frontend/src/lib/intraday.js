// The intraday chart's fixed time axis and the figures it shows. A trading day has 241
// minute slots: 09:30 to 11:30 and 13:01 to 15:00, the lunch break closed so that 11:30
// and 13:00 stand at the same place. Pure, for the chart and its tests.

export const SLOTS = 241;
const MORNING_OPEN = 9 * 60 + 30;
const MORNING_CLOSE = 11 * 60 + 30;
const AFTERNOON_OPEN = 13 * 60;
const AFTERNOON_CLOSE = 15 * 60;

// The labels under the axis and the slots they stand at.
export const AXIS_LABELS = [
  { slot: 0, text: '09:30' },
  { slot: 60, text: '10:30' },
  { slot: 120, text: '11:30/13:00' },
  { slot: 180, text: '14:00' },
  { slot: 240, text: '15:00' },
];

// The slot of a "HH:MM" time, or null outside the sessions. 13:00 shares 11:30's slot.
export function slotOf(time) {
  const m = /^(\d{1,2}):?(\d{2})$/.exec(String(time ?? '').trim());
  if (!m) return null;
  const minute = Number(m[1]) * 60 + Number(m[2]);
  if (minute >= MORNING_OPEN && minute <= MORNING_CLOSE) return minute - MORNING_OPEN;
  if (minute >= AFTERNOON_OPEN && minute <= AFTERNOON_CLOSE) return 120 + minute - AFTERNOON_OPEN;
  return null;
}

// "HH:MM" of a slot (the afternoon's side for the shared one is 11:30, as the data has it).
export function timeOfSlot(slot) {
  const minute = slot <= 120 ? MORNING_OPEN + slot : AFTERNOON_OPEN + slot - 120;
  return `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`;
}

const finite = (x) => typeof x === 'number' && Number.isFinite(x);

// The points placed on the axis: an array of SLOTS entries, each a point or null. Points
// outside the sessions are dropped; of two on one slot the later wins.
export function placePoints(points) {
  const slots = new Array(SLOTS).fill(null);
  for (const p of points ?? []) {
    const slot = slotOf(p?.time);
    if (slot === null || !finite(p.price) || p.price <= 0) continue;
    slots[slot] = p;
  }
  return slots;
}

// The price range drawn: symmetric about the previous close, so that the zero line sits in
// the middle and the percent scale on the right reads the same up and down. At least
// ±1 % of the previous close, so that a quiet morning is not a wall of noise.
export function priceRange(slots, prevClose) {
  let spread = prevClose * 0.01;
  for (const p of slots) {
    if (!p) continue;
    spread = Math.max(spread, Math.abs(p.price - prevClose));
    if (finite(p.avg_price) && p.avg_price > 0) spread = Math.max(spread, Math.abs(p.avg_price - prevClose));
  }
  return { low: prevClose - spread, high: prevClose + spread };
}

export function maxVolume(slots) {
  let most = 0;
  for (const p of slots) if (p && finite(p.volume)) most = Math.max(most, p.volume);
  return most;
}

// The slot under a horizontal position within a plot of `width` pixels.
export function slotAt(x, width) {
  if (width <= 0) return 0;
  return Math.min(SLOTS - 1, Math.max(0, Math.round((x / width) * (SLOTS - 1))));
}

// The last slot at or before `slot` that has a point, or null.
export function pointAtOrBefore(slots, slot) {
  for (let i = slot; i >= 0; i -= 1) if (slots[i]) return i;
  return null;
}

// A volume in 手 (lots of 100 shares) as people read it: 9,999 and below as is, then 万
// and 亿 with two decimals.
export function lots(x) {
  if (!finite(x)) return '--';
  const abs = Math.abs(x);
  if (abs >= 1e8) return `${(x / 1e8).toFixed(2)}亿`;
  if (abs >= 1e4) return `${(x / 1e4).toFixed(2)}万`;
  return String(Math.round(x));
}

// An amount of money in yuan, shortened the same way.
export function bigMoney(x) {
  if (!finite(x)) return '--';
  const abs = Math.abs(x);
  if (abs >= 1e8) return `${(x / 1e8).toFixed(2)}亿`;
  if (abs >= 1e4) return `${(x / 1e4).toFixed(2)}万`;
  return x.toFixed(2);
}

// The change of `price` against `base` in percent, signed, or "--".
export function percentOf(price, base) {
  if (!finite(price) || !finite(base) || base <= 0) return '--';
  const p = ((price - base) / base) * 100;
  return `${p >= 0 ? '+' : ''}${p.toFixed(2)}%`;
}

// The headline of a failure: the text before " · 详情: ", which carries the technical words.
export function headline(error) {
  const text = String(error ?? '');
  const cut = text.indexOf(' · 详情: ');
  return cut >= 0 ? text.slice(0, cut) : text;
}
