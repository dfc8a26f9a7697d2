import { expect, test } from 'vitest';
import { LOCKED_TEXT, watchLocked } from './lockout.js';
import { getState, setView } from './store.js';

test.each([
  ['main', LOCKED_TEXT, 'unlock'],
  ['main', '主密码错误', 'main'],
  ['setup', LOCKED_TEXT, 'setup'],
  ['unlock', LOCKED_TEXT, 'unlock'],
])('view %s, rejection %s: view becomes %s, and the caller still gets the rejection', async (view, text, after) => {
  setView(view);
  await expect(watchLocked(Promise.reject(text))).rejects.toBe(text);
  expect(getState().view).toBe(after);
});

test('a success passes through untouched', async () => {
  setView('main');
  await expect(watchLocked(Promise.resolve([1]))).resolves.toEqual([1]);
  expect(getState().view).toBe('main');
});
