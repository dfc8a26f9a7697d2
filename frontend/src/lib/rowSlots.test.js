import { describe, expect, test } from 'vitest';
import { takeSlots } from './rowSlots.js';

// Rows `ids` drawn from index `first` on.
const rowsOf = (ids, first = 0) => ids.map((id, i) => ({ id, index: first + i }));
const counter = (from) => () => from++;

// What the list's diff needs: the slots taken over from the last draw stand in the same
// order as they stood there, so no element moves (the focused row aside).
function expectNoMoves(drawn, result, keep) {
  const position = new Map(drawn.map((r, i) => [r.slot, i]));
  const reused = result.filter((r) => position.has(r.slot) && r.id !== keep).map((r) => position.get(r.slot));
  expect(reused).toEqual([...reused].sort((a, b) => a - b));
}

describe('row slots', () => {
  const first = takeSlots([], rowsOf(['a', 'b', 'c', 'd']), null, counter(0));

  test('a first draw takes new slots in order', () => {
    expect(first.map((r) => r.slot)).toEqual([0, 1, 2, 3]);
  });

  test.each([
    // Scrolled: the rows that stay keep their elements, those that come are new.
    ['scrolled down', rowsOf(['c', 'd', 'e', 'f'], 2), null, [2, 3, 10, 11]],
    ['scrolled up', rowsOf(['z', 'a', 'b', 'c'], -1), null, [10, 0, 1, 2]],
    // Another group: every element is handed on, in order.
    ['all rows new', rowsOf(['p', 'q', 'r']), null, [0, 1, 2]],
    ['all rows new, more of them', rowsOf(['p', 'q', 'r', 's', 't']), null, [0, 1, 2, 3, 10]],
    // Sorted: the same rows elsewhere; elements are rewritten, not moved.
    ['reordered', rowsOf(['d', 'c', 'b', 'a']), null, [0, 2, 3, 10]],
    ['one row gone', rowsOf(['a', 'c', 'd', 'e']), null, [0, 2, 3, 10]],
    // The focused row keeps its element wherever it goes...
    ['focused row moved down', rowsOf(['a', 'c', 'b', 'd']), 'b', [0, 2, 1, 3]],
    ['focused row moved to the top', rowsOf(['c', 'a', 'b', 'd']), 'c', [2, 10, 11, 3]],
    // ...and when it has gone, its element goes too rather than show another entry.
    ['focused row gone', rowsOf(['a', 'c', 'd', 'e']), 'b', [0, 2, 3, 10]],
    ['focused row filtered out', rowsOf(['p', 'q', 'r']), 'b', [0, 2, 3]],
  ])('%s', (_, rows, keep, slots) => {
    const result = takeSlots(first, rows, keep, counter(10));
    expect(result.map((r) => r.slot)).toEqual(slots);
    expect(result.map((r) => r.id)).toEqual(rows.map((r) => r.id));
    expectNoMoves(first, result, keep);
  });
});
