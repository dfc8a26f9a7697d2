// Draws the intraday chart on a canvas: price and average lines over the fixed minute axis
// with the previous close as the zero line (prices on the left, percent on the right), the
// volume bars under it and, when asked, a crosshair at one slot. A whole redraw is a few
// hundred path segments, far less than a frame, so there is no partial update to keep right.
import { AXIS_LABELS, SLOTS, maxVolume, priceRange } from './intraday.js';

export const MARGIN = { left: 58, right: 58, top: 10, bottom: 22 };
const VOLUME_SHARE = 0.24;
const GAP = 18;

// The plot's geometry for a canvas of `width` × `height` CSS pixels.
export function layout(width, height) {
  const plotWidth = Math.max(1, width - MARGIN.left - MARGIN.right);
  const inner = Math.max(1, height - MARGIN.top - MARGIN.bottom - GAP);
  const volumeHeight = Math.round(inner * VOLUME_SHARE);
  const priceHeight = inner - volumeHeight;
  return {
    left: MARGIN.left,
    plotWidth,
    priceTop: MARGIN.top,
    priceHeight,
    volumeTop: MARGIN.top + priceHeight + GAP,
    volumeHeight,
  };
}

const xOf = (geo, slot) => geo.left + (slot / (SLOTS - 1)) * geo.plotWidth;

function line(ctx, geo, slots, key, yOf, color) {
  ctx.beginPath();
  let started = false;
  for (let i = 0; i < SLOTS; i += 1) {
    const p = slots[i];
    const v = p?.[key];
    if (!p || !Number.isFinite(v) || v <= 0) continue;
    const x = xOf(geo, i);
    const y = yOf(v);
    if (started) ctx.lineTo(x, y);
    else ctx.moveTo(x, y);
    started = true;
  }
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.2;
  ctx.stroke();
}

// `slots`: placePoints' answer; `prevClose` above 0; `hover`: a slot or null.
export function drawIntraday(ctx, { width, height, ratio = 1, slots, prevClose, colors, hover = null }) {
  const geo = layout(width, height);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.font = '11px sans-serif';
  ctx.textBaseline = 'middle';

  const { low, high } = priceRange(slots, prevClose);
  const yOf = (price) => geo.priceTop + ((high - price) / (high - low)) * geo.priceHeight;

  // Grid: four bands above and below the zero line, and the session marks.
  ctx.lineWidth = 1;
  for (let k = 0; k <= 4; k += 1) {
    const price = high - ((high - low) * k) / 4;
    const y = Math.round(yOf(price)) + 0.5;
    ctx.strokeStyle = colors.grid;
    ctx.setLineDash(k === 2 ? [4, 3] : []);
    ctx.beginPath();
    ctx.moveTo(geo.left, y);
    ctx.lineTo(geo.left + geo.plotWidth, y);
    ctx.stroke();
    const tone = k < 2 ? colors.up : k > 2 ? colors.down : colors.flat;
    ctx.fillStyle = tone;
    ctx.textAlign = 'right';
    ctx.fillText(price.toFixed(2), geo.left - 4, y);
    ctx.textAlign = 'left';
    const percent = ((price - prevClose) / prevClose) * 100;
    ctx.fillText(`${percent > 0 ? '+' : ''}${percent.toFixed(2)}%`, geo.left + geo.plotWidth + 4, y);
  }
  ctx.setLineDash([]);
  ctx.textAlign = 'center';
  ctx.fillStyle = colors.text;
  for (const { slot, text } of AXIS_LABELS) {
    const x = Math.round(xOf(geo, slot)) + 0.5;
    ctx.strokeStyle = colors.grid;
    ctx.beginPath();
    ctx.moveTo(x, geo.priceTop);
    ctx.lineTo(x, geo.volumeTop + geo.volumeHeight);
    ctx.stroke();
    const textX = Math.min(Math.max(x, geo.left + 18), geo.left + geo.plotWidth - 18);
    ctx.fillText(text, textX, geo.priceTop + geo.priceHeight + GAP / 2);
  }

  line(ctx, geo, slots, 'price', yOf, colors.price);
  line(ctx, geo, slots, 'avg_price', yOf, colors.average);

  // Volume: each bar in the colour of its minute's move against the minute before.
  const most = maxVolume(slots);
  const barWidth = Math.max(1, geo.plotWidth / SLOTS - 0.5);
  let previous = prevClose;
  for (let i = 0; i < SLOTS; i += 1) {
    const p = slots[i];
    if (!p) continue;
    if (most > 0 && Number.isFinite(p.volume) && p.volume > 0) {
      const h = (p.volume / most) * geo.volumeHeight;
      ctx.fillStyle = p.price > previous ? colors.up : p.price < previous ? colors.down : colors.flat;
      ctx.fillRect(xOf(geo, i) - barWidth / 2, geo.volumeTop + geo.volumeHeight - h, barWidth, h);
    }
    previous = p.price;
  }

  if (hover !== null && slots[hover]) {
    const p = slots[hover];
    const x = Math.round(xOf(geo, hover)) + 0.5;
    const y = Math.round(yOf(p.price)) + 0.5;
    ctx.strokeStyle = colors.text;
    ctx.setLineDash([3, 3]);
    ctx.beginPath();
    ctx.moveTo(x, geo.priceTop);
    ctx.lineTo(x, geo.volumeTop + geo.volumeHeight);
    ctx.moveTo(geo.left, y);
    ctx.lineTo(geo.left + geo.plotWidth, y);
    ctx.stroke();
    ctx.setLineDash([]);
  }
  return geo;
}
