// Daily price limits of the Shanghai, Shenzhen and Beijing exchanges: the highest and
// lowest price a stock may trade at today, from its code, its name and the previous close.
// Pure, so that any view (the stock's page, the list) can ask it.

// The limit in percent of the previous close by board, from the code's exchange and
// leading digits. Indices and funds have no limit: null.
function boardPercent(code) {
  const m = /^(sh|sz|bj)(\d{6})$/.exec(String(code ?? '').toLowerCase());
  if (!m) return null;
  const [, exchange, digits] = m;
  if (exchange === 'bj') return digits.startsWith('899') ? null : 30;
  if (exchange === 'sh') {
    if (/^(688|689)/.test(digits)) return 20;
    if (/^(60|900)/.test(digits)) return 10;
    return null; // 000xxx indices, 5xxxxx funds
  }
  if (/^(300|301|302)/.test(digits)) return 20;
  if (/^(000|001|002|003|200|201)/.test(digits)) return 10;
  return null; // 399xxx indices, 15/16xxxx funds
}

// Names under special treatment ("ST", "*ST") move at most 5 % on the main boards; on the
// growth boards and in Beijing they keep their board's limit.
const isSpecialTreatment = (name) => /^\*?ST/i.test(String(name ?? '').trim());

// The limit in percent for the stock, or null when it has none.
export function limitPercent(code, name) {
  const board = boardPercent(code);
  if (board === null) return null;
  return board === 10 && isSpecialTreatment(name) ? 5 : board;
}

// A price in whole cents. The service gives prices with at most two decimals, so the
// nearest cent is the price itself, free of the binary fraction (9.95 is 9.949999…).
const toCents = (price) => Math.round(price * 100);

// `cents × (100 ± percent) / 100`, rounded half-up to the cent as the exchanges round, in
// integers only: 10.05 × 1.1 in floating point is 11.054999… and would round down.
const scaled = (cents, factor) => Math.floor((cents * factor + 50) / 100);

// { up, down } in yuan, or null for a code without limits or without a previous close.
export function priceLimits(code, name, prevClose) {
  const percent = limitPercent(code, name);
  if (percent === null || typeof prevClose !== 'number' || !Number.isFinite(prevClose) || prevClose <= 0) return null;
  const cents = toCents(prevClose);
  return { up: scaled(cents, 100 + percent) / 100, down: scaled(cents, 100 - percent) / 100 };
}

// 'up' when the price stands at the upper limit, 'down' at the lower, else null.
export function limitState(limits, price) {
  if (!limits || typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return null;
  const cents = toCents(price);
  if (cents >= toCents(limits.up)) return 'up';
  if (cents <= toCents(limits.down)) return 'down';
  return null;
}
