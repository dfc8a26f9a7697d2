import { expect, it } from 'vitest';
import { isReloadKey } from './keys.js';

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
