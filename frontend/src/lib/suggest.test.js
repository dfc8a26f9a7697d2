import { describe, expect, it } from 'vitest';
import { moveHighlight, suggestQuery } from './suggest.js';

describe('suggestQuery', () => {
  it.each([
    ['  gzmt ', 'gzmt'],
    ['贵州茅台', '贵州茅台'],
    ['   ', ''],
    [undefined, ''],
    ['a'.repeat(64), 'a'.repeat(64)],
    ['a'.repeat(65), ''],
    ['茅'.repeat(22), ''], // 66 bytes of UTF-8
  ])('%j → %j', (typed, query) => expect(suggestQuery(typed)).toBe(query));
});

describe('moveHighlight', () => {
  it.each([
    [-1, 3, 1, 0],
    [-1, 3, -1, 2],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [1, 3, 1, 2],
    [0, 0, 1, -1],
  ])('from %i of %i by %i → %i', (current, count, delta, next) =>
    expect(moveHighlight(current, count, delta)).toBe(next));
});
