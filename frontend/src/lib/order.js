// The backend's order of text: SQLite's binary collation, the byte order of UTF-8.
// Comparing code points gives the same order; comparing UTF-16 units (what `<` does)
// would not, for characters above U+FFFF against those from U+E000 up.
export function compareText(a, b) {
  if (a === b) return 0;
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return lift(x) < lift(y) ? -1 : 1;
  }
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// Moves surrogates (the halves of characters above U+FFFF) above U+E000..U+FFFF.
function lift(unit) {
  if (unit < 0xd800) return unit;
  return unit >= 0xe000 ? unit - 0x800 : unit + 0x2000;
}

// `get_stocks` lists by group, then code; a stock added since goes where a reload would
// put it. Equal keys keep the order of insertion, so it goes after its equals.
export function insertInOrder(list, stock) {
  const after = (s) => (compareText(s.group_name, stock.group_name) || compareText(s.code, stock.code)) > 0;
  let at = list.length;
  while (at > 0 && after(list[at - 1])) at -= 1;
  return [...list.slice(0, at), stock, ...list.slice(at)];
}

// The user's own order of the list: pinned entries first, then by position; entries at
// the same place keep the order they are given in (get_stocks': group, then code), so a
// list nobody has moved yet keeps that order.
export function userOrder(stocks) {
  const before = (a, b) =>
    Boolean(a.pinned) !== Boolean(b.pinned) ? (a.pinned ? -1 : 1) : (a.position ?? 0) - (b.position ?? 0);
  // Most lists come in that order already: a look along them is cheaper than a sort.
  if (stocks.every((s, i) => i === 0 || before(stocks[i - 1], s) <= 0)) return [...stocks];
  const at = stocks.map((_, i) => i);
  at.sort((i, j) => before(stocks[i], stocks[j]) || i - j);
  return at.map((i) => stocks[i]);
}

// The list in its user order after moving the entry `id` next to `target`: just before
// it, or just after it with `after`. Null when there is nothing to move, or when the move
// would take a pinned entry among the others (or the reverse): pinned entries stay above.
export function moveNextTo(ordered, id, target, after) {
  const from = ordered.findIndex((s) => s.id === id);
  const to = ordered.findIndex((s) => s.id === target);
  if (from < 0 || to < 0 || from === to) return null;
  const moving = ordered[from];
  if (Boolean(moving.pinned) !== Boolean(ordered[to].pinned)) return null;
  const rest = ordered.filter((_, i) => i !== from);
  const at = rest.indexOf(ordered[to]) + (after ? 1 : 0);
  return [...rest.slice(0, at), moving, ...rest.slice(at)];
}

// The list in its user order once the entry `id` is pinned (it goes to the very top) or
// no longer pinned (it goes first after the pinned ones), with its new flag.
export function pinnedAt(ordered, id, pinned) {
  const stock = ordered.find((s) => s.id === id);
  if (!stock) return null;
  const rest = ordered.filter((s) => s !== stock);
  const at = pinned ? 0 : rest.filter((s) => s.pinned).length;
  return [...rest.slice(0, at), { ...stock, pinned }, ...rest.slice(at)];
}

// What set_stock_order does, for the list as the page holds it: each entry of `ordered`
// takes the place of its index, from 1. `stocks` keeps its own order (get_stocks');
// an entry is a new object only where its place or flag changes.
export function placeAll(stocks, ordered) {
  const place = new Map(ordered.map((s, i) => [s.id, { position: i + 1, pinned: Boolean(s.pinned) }]));
  return stocks.map((s) => {
    const p = place.get(s.id);
    if (!p || (s.position === p.position && Boolean(s.pinned) === p.pinned)) return s;
    return { ...s, ...p };
  });
}
