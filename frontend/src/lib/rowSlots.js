// The elements of a virtual list's rows, handed from row to row. Each row drawn is keyed
// by a slot rather than by its entry, so that a row coming into view can take the element
// of one that left it: its texts and attributes are rewritten, where building a new one
// costs its elements, their styles and their layout from nothing. A group switch replaces
// every row in view at once, and a dense row is some thirty elements.
//
// Slots are handed on only where the document needs no reordering: the list's diff moves
// an element by moving every element before it, which costs more than it saves. A row
// still drawn keeps its slot when it moved by a row at most (the list scrolled, or a row
// above it came or went) and the slots kept stay in their order; another row takes a
// freed slot only between the slots kept before and after it, else a new slot (a new
// element).
//
// `drawn` is what the last call returned for the rows then drawn (kept by the caller),
// `rows` the rows to draw now, in order, each { id, index }. `keep` is the id of the row
// holding the focus: it keeps its element wherever it moves, and if it has gone its
// element goes with it, so that the focus never stays on an element now showing another
// entry. `newSlot()` gives a slot never used. Returns the rows with their slots,
// { id, index, slot }, in the same order.
export function takeSlots(drawn, rows, keep, newSlot) {
  const at = new Map(drawn.map((row, position) => [row.id, position]));
  // The position, in the last draw, of the slot each row keeps, or -1.
  let last = -1;
  const kept = rows.map(({ id, index }) => {
    const position = at.get(id);
    if (position === undefined) return -1;
    if (id !== keep && (Math.abs(drawn[position].index - index) > 1 || position < last)) return -1;
    last = position;
    return position;
  });
  // For each row, the position of the next slot kept after it (or past the end).
  const bound = new Array(rows.length);
  let next = drawn.length;
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    bound[i] = next;
    if (kept[i] >= 0) next = kept[i];
  }
  const taken = new Set(kept);
  const focused = at.get(keep);
  let free = 0;
  return rows.map(({ id, index }, i) => {
    if (kept[i] >= 0) {
      free = Math.max(free, kept[i] + 1);
      return { id, index, slot: drawn[kept[i]].slot };
    }
    while (free < drawn.length && (taken.has(free) || free === focused)) free += 1;
    const slot = free < bound[i] ? drawn[free++].slot : newSlot();
    return { id, index, slot };
  });
}
