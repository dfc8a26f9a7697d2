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
