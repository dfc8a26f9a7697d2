import { describe, expect, test } from 'vitest';
import { coverageText, dropGroup, moveGroup, tabGroups } from './groups.js';

describe('the group tabs', () => {
  const stocks = ['自选', '重仓', '自选', '短线'].map((group_name) => ({ group_name }));
  test.each([
    // Before the first answer: the groups of the entries, in order of first appearance.
    [null, stocks, '', ['自选', '重仓', '短线']],
    // The stored order first, an empty stored group included; then what only entries name.
    [['短线', '空组', '自选'], stocks, '', ['短线', '空组', '自选', '重仓']],
    // A chosen group whose last entry went keeps its tab; a chosen group present is not doubled.
    [['自选'], [], '观察', ['自选', '观察']],
    [['自选', '观察'], [], '观察', ['自选', '观察']],
    [[], [], '', []],
    [['', '自选'], [{ group_name: '' }], '', ['自选']],
  ])('%j with the entries, %j chosen', (stored, list, active, tabs) =>
    expect(tabGroups(stored, list, active)).toEqual(tabs));
});

describe('moving a tab', () => {
  const names = ['a', 'b', 'c'];
  test.each([
    ['b', -1, ['b', 'a', 'c']],
    ['b', 1, ['a', 'c', 'b']],
    ['a', -1, null],
    ['c', 1, null],
    ['x', 1, null],
  ])('%s by %i', (name, step, expected) => expect(moveGroup(names, name, step)).toEqual(expected));

  test.each([
    ['a', 'c', true, ['b', 'c', 'a']],
    ['a', 'c', false, ['b', 'a', 'c']],
    ['c', 'a', false, ['c', 'a', 'b']],
    ['c', 'a', true, ['a', 'c', 'b']],
    // Where it already stands, on itself, or an unknown name: nothing to send.
    ['a', 'b', false, null],
    ['b', 'a', true, null],
    ['b', 'b', true, null],
    ['x', 'a', true, null],
  ])('dropping %s on %s (after: %s)', (name, target, after, expected) =>
    expect(dropGroup(names, name, target, after)).toEqual(expected));

  test('the list given stays as it was', () => {
    moveGroup(names, 'a', 1);
    dropGroup(names, 'a', 'c', true);
    expect(names).toEqual(['a', 'b', 'c']);
  });
});

describe('what the summary covers', () => {
  test.each([
    [8, 8, false, ''],
    [3, 8, true, '3/8 只'],
    // A chosen group holding every entry, or none, still says so.
    [8, 8, true, '8/8 只'],
    [0, 8, true, '0/8 只'],
    // A search alone narrows too.
    [2, 8, false, '2/8 只'],
  ])('%i of %i (group chosen: %s)', (shown, total, filtered, text) =>
    expect(coverageText(shown, total, filtered)).toBe(text));
});
