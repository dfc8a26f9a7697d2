import { describe, expect, test } from 'vitest';
import { compareText, insertInOrder } from './order.js';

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
