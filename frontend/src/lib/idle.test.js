import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { INPUT_EVENTS, startIdleLock } from './idle.js';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const MINUTE = 60 * 1000;

function start(minutes) {
  const target = new EventTarget();
  const onIdle = vi.fn();
  const idle = startIdleLock({ minutes, onIdle, target });
  return { target, onIdle, idle };
}

test('locks once after N minutes without input', () => {
  const { onIdle } = start(5);
  vi.advanceTimersByTime(5 * MINUTE - 1);
  expect(onIdle).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  expect(onIdle).toHaveBeenCalledTimes(1);
  vi.advanceTimersByTime(60 * MINUTE);
  expect(onIdle).toHaveBeenCalledTimes(1);
});

test.each(INPUT_EVENTS)('%s restarts the count', (name) => {
  const { target, onIdle } = start(2);
  vi.advanceTimersByTime(90 * 1000);
  target.dispatchEvent(new Event(name));
  vi.advanceTimersByTime(90 * 1000);
  expect(onIdle).not.toHaveBeenCalled();
  vi.advanceTimersByTime(30 * 1000);
  expect(onIdle).toHaveBeenCalledTimes(1);
});

test.each([0, -3, Number.NaN, undefined])('%s minutes means never', (minutes) => {
  const { target, onIdle } = start(minutes);
  target.dispatchEvent(new Event('keydown'));
  vi.advanceTimersByTime(24 * 60 * MINUTE);
  expect(onIdle).not.toHaveBeenCalled();
});

test('stop ends the count and the listening', () => {
  const { target, onIdle, idle } = start(1);
  idle.stop();
  target.dispatchEvent(new Event('keydown'));
  vi.advanceTimersByTime(10 * MINUTE);
  expect(onIdle).not.toHaveBeenCalled();
});
