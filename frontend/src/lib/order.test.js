import { describe, expect, test } from 'vitest';
import { compareText, insertInOrder, moveNextTo, pinnedAt, placeAll, userOrder } from './order.js';

describe('the backend order of text', () => {
  test.each([
    ['a', 'b', -1],
    ['sh600000', 'sh600519', -1],
    ['ab', 'a', 1],
    ['', '', 0],
    ['重仓', '重仓', 0],
    // Plain ASCII sorts before Chinese, as SQLite's binary collation has it.
    ['Z', '自选', -1],
    // UTF-8 byte order: U+FF01 (EF BC 81) before U+1F600 (F0 9F 98 80), though its
    // UTF-16 unit is larger than the surrogate's.
    ['\uff01', '\u{1f600}', -1],
    ['\u{1f600}', '\uff01', 1],
    ['\u{1f600}', '\u{1f601}', -1],
  ])('%j against %j is %i', (a, b, sign) => expect(compareText(a, b)).toBe(sign));
});

describe('a new stock goes where get_stocks would list it', () => {
  const s = (group_name, code, id = code) => ({ id, group_name, code });
  const list = [s('A', 'sh1'), s('A', 'sh3'), s('自选', 'sh2'), s('自选', 'sz1')];
  test.each([
    [s('A', 'sh2'), ['sh1', 'sh2', 'sh3', 'sh2', 'sz1']],
    [s('0', 'zz'), ['zz', 'sh1', 'sh3', 'sh2', 'sz1']],
    [s('重仓', 'aa'), ['sh1', 'sh3', 'sh2', 'sz1', 'aa']],
  ])('%o', (stock, codes) => expect(insertInOrder(list, stock).map((x) => x.code)).toEqual(codes));

  test('after its equals, into an empty list, leaving the list given unchanged', () => {
    const twin = s('A', 'sh1', 'new');
    expect(insertInOrder(list, twin).map((x) => x.id)).toEqual(['sh1', 'new', 'sh3', 'sh2', 'sz1']);
    expect(insertInOrder([], twin)).toEqual([twin]);
    expect(list).toHaveLength(4);
  });
});

describe("the user's own order", () => {
  // In get_stocks' order; `p` is the position, `pin` whether pinned.
  const s = (id, p, pin = false) => ({ id, position: p, pinned: pin });
  const ids = (list) => list.map((x) => x.id);

  test.each([
    ['an upgraded list, all at 0, keeps get_stocks order', [s('a', 0), s('b', 0), s('c', 0)], 'abc'],
    ['by position', [s('a', 3), s('b', 1), s('c', 2)], 'bca'],
    ['pinned first, each part by position', [s('a', 1), s('b', 5, true), s('c', 2, true), s('d', 0)], 'cbda'],
    ['ties in the order given', [s('a', 2), s('b', 1), s('c', 2), s('d', 1)], 'bdac'],
    ['a new entry, placed last', [s('n', 4), s('a', 1), s('b', 2), s('c', 3)], 'abcn'],
    ['an empty list', [], ''],
  ])('%s', (_, list, expected) => expect(ids(userOrder(list)).join('')).toBe(expected));

  test('moves next to a row, before it or after it, and never across the pinned ones', () => {
    const ordered = [s('p', 1, true), s('a', 2), s('b', 3), s('c', 4)];
    expect(ids(moveNextTo(ordered, 'c', 'a', false))).toEqual(['p', 'c', 'a', 'b']);
    expect(ids(moveNextTo(ordered, 'a', 'b', true))).toEqual(['p', 'b', 'a', 'c']);
    expect(ids(moveNextTo(ordered, 'a', 'c', true))).toEqual(['p', 'b', 'c', 'a']);
    expect(moveNextTo(ordered, 'a', 'p', false)).toBeNull();
    expect(moveNextTo(ordered, 'p', 'a', true)).toBeNull();
    expect(moveNextTo(ordered, 'a', 'a', true)).toBeNull();
    expect(moveNextTo(ordered, 'x', 'a', true)).toBeNull();
  });

  test('a pinned row goes to the top; unpinned, it goes first below the pinned ones', () => {
    const ordered = [s('p', 1, true), s('a', 2), s('b', 3)];
    const pinned = pinnedAt(ordered, 'b', true);
    expect(ids(pinned)).toEqual(['b', 'p', 'a']);
    expect(pinned[0].pinned).toBe(true);
    const unpinned = pinnedAt(pinned, 'p', false);
    expect(ids(unpinned)).toEqual(['b', 'p', 'a']);
    expect(unpinned[1].pinned).toBe(false);
    expect(pinnedAt(ordered, 'x', true)).toBeNull();
  });

  test('placing keeps the list order and the objects whose place did not change', () => {
    const stocks = [s('a', 1), s('b', 2), s('c', 3)];
    const placed = placeAll(stocks, [stocks[0], stocks[2], stocks[1]]);
    expect(ids(placed)).toEqual(['a', 'b', 'c']);
    expect(placed.map((x) => x.position)).toEqual([1, 3, 2]);
    expect(placed[0]).toBe(stocks[0]);
    expect(ids(userOrder(placed))).toEqual(['a', 'c', 'b']);
  });
});
