import { describe, expect, it } from 'vitest';
import { actionTarget, isReloadKey, rowTarget } from './keys.js';

it.each([
  [{ key: 'F5' }, true],
  [{ key: 'F5', ctrlKey: true }, true],
  [{ key: 'r', ctrlKey: true }, true],
  [{ key: 'R', metaKey: true }, true],
  [{ key: 'r' }, false],
  [{ key: 'R', ctrlKey: true, shiftKey: true }, false],
  [{ key: 'F5', altKey: true }, false],
  [{ key: 'F4' }, false],
])('%j reloads: %s', (event, reload) => expect(isReloadKey(event)).toBe(reload));

describe('rowTarget', () => {
  // Row 5 of 20, a screenful of 8.
  it.each([
    ['ArrowUp', {}, 4],
    ['ArrowDown', {}, 6],
    ['Home', {}, 0],
    ['End', {}, 19],
    ['PageUp', {}, 0],
    ['PageDown', {}, 13],
    ['ArrowDown', { altKey: true }, null],
    ['ArrowUp', { altKey: true }, null],
    ['ArrowDown', { ctrlKey: true }, null],
    ['ArrowDown', { shiftKey: true }, null],
    ['ArrowDown', { isComposing: true }, null],
    ['Enter', {}, null],
    ['ArrowRight', {}, null],
  ])('%s %j from row 5 → %s', (key, mods, target) => expect(rowTarget({ key, ...mods }, 5, 20, 8)).toBe(target));

  it.each([
    ['ArrowUp', 0, 1, 0],
    ['ArrowDown', 0, 1, 0],
    ['ArrowDown', 19, 20, 19],
    ['PageDown', 15, 20, 19],
    ['PageUp', 3, 20, 0],
  ])('%s from row %i of %i stays inside: %i', (key, index, count, target) =>
    expect(rowTarget({ key }, index, count, 8)).toBe(target),
  );

  it('moves a row at least, however small the screen', () => {
    expect(rowTarget({ key: 'PageDown' }, 0, 20, 0)).toBe(1);
  });

  it('has nowhere to go in an empty list', () => {
    expect(rowTarget({ key: 'ArrowDown' }, 0, 0, 8)).toBeNull();
  });
});

describe('actionTarget', () => {
  // A row (-1) with three actions (0, 1, 2).
  it.each([
    ['ArrowRight', -1, 0],
    ['ArrowRight', 0, 1],
    ['ArrowRight', 2, 2],
    ['ArrowLeft', 2, 1],
    ['ArrowLeft', 0, -1],
    ['ArrowLeft', -1, -1],
    ['ArrowDown', 0, undefined],
  ])('%s from %i → %s', (key, at, target) => expect(actionTarget({ key }, at, 3)).toBe(target));

  it('leaves modified arrows alone', () => {
    expect(actionTarget({ key: 'ArrowRight', altKey: true }, -1, 3)).toBeUndefined();
  });
});
