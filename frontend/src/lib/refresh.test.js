import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createRefreshScheduler } from './refresh.js';

const sh = (text) => Date.parse(`${text}+08:00`);
const MINUTE = 60 * 1000;
const HOUR = 60 * MINUTE;

// A scheduler over a quote source that answers after `delay` ms with quotes dated `date`,
// recording when each fetch started and how many ran at once.
function harness({ at, date = '2025-01-15', delay = 0, interval = 10, markets } = {}) {
  vi.setSystemTime(sh(at));
  const log = { starts: [], maxInFlight: 0, errors: [], statuses: [] };
  let inFlight = 0;
  const source = {
    date,
    delay,
    fail: false,
    visible: true,
  };
  const scheduler = createRefreshScheduler({
    fetch: async () => {
      log.starts.push(Date.now());
      inFlight += 1;
      log.maxInFlight = Math.max(log.maxInFlight, inFlight);
      if (source.delay) await new Promise((resolve) => setTimeout(resolve, source.delay));
      inFlight -= 1;
      if (source.fail) throw '网络错误: 请求失败';
      return [{ code: 'sh600519', date: source.date }];
    },
    onChange: (s) => log.statuses.push(s),
    onError: (e) => log.errors.push(e),
    visible: () => source.visible,
    ...(markets ? { markets: () => markets } : {}),
  });
  scheduler.setIntervalSeconds(interval);
  scheduler.start();
  return { scheduler, log, source };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('automatic refresh', () => {
  test('a Wednesday 10:00 fetches every interval and shows the market open', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T10:00:00', interval: 30 });
    await vi.advanceTimersByTimeAsync(95 * 1000);
    expect(log.starts.map((t) => (t - sh('2025-01-15T10:00:00')) / 1000)).toEqual([30, 60, 90]);
    expect(scheduler.status).toMatchObject({ open: true, refreshing: false, updatedAt: sh('2025-01-15T10:01:30') });
    scheduler.stop();
  });

  test.each(['2025-01-15T12:00:00', '2025-01-15T16:00:00', '2025-01-18T10:00:00'])(
    '%s fetches nothing and shows the market closed',
    async (at) => {
      const { scheduler, log } = harness({ at });
      await vi.advanceTimersByTimeAsync(50 * MINUTE);
      expect(log.starts).toEqual([]);
      expect(scheduler.status.open).toBe(false);
      scheduler.stop();
    },
  );

  test('the lunch break stops the timer and 13:00 starts it again', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T11:29:00', interval: 30 });
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    // 11:29:30 only: at 11:30:00 the session has ended.
    expect(log.starts).toEqual([sh('2025-01-15T11:29:30')]);
    expect(scheduler.status.open).toBe(false);
    await vi.advanceTimersByTimeAsync(HOUR + 28 * MINUTE);
    expect(log.starts.length).toBe(1);
    await vi.advanceTimersByTimeAsync(2 * MINUTE);
    expect(scheduler.status.open).toBe(true);
    // At 13:00 the last fetch is long past, so one comes at once, then every 30 s.
    expect(log.starts.slice(1).map((t) => (t - sh('2025-01-15T13:00:00')) / 1000)).toEqual([0, 30, 60]);
    scheduler.stop();
  });

  test('values below 10 seconds count as 10', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T10:00:00', interval: 3 });
    await vi.advanceTimersByTimeAsync(31 * 1000);
    expect(log.starts.length).toBe(3);
    scheduler.stop();
  });

  test('quotes all of yesterday after 09:30 mean a holiday: closed until the next day', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T09:40:00', date: '2025-01-14' });
    await scheduler.request();
    expect(scheduler.status.open).toBe(false);
    await vi.advanceTimersByTimeAsync(23 * HOUR);
    expect(log.starts.length).toBe(1);
    // Thursday 09:15: the next session, fetched at once.
    await vi.advanceTimersByTimeAsync(36 * MINUTE);
    expect(scheduler.status.open).toBe(true);
    expect(log.starts[1]).toBe(sh('2025-01-16T09:15:00'));
    scheduler.stop();
  });

  test("before 09:30 yesterday's date is what the service still answers", async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T09:20:00', date: '2025-01-14' });
    await scheduler.request();
    await vi.advanceTimersByTimeAsync(60 * 1000);
    expect(scheduler.status.open).toBe(true);
    expect(log.starts.length).toBe(7);
    scheduler.stop();
  });

  test('a manual refresh works whatever the hour', async () => {
    const { scheduler, log } = harness({ at: '2025-01-18T22:00:00' });
    await scheduler.request();
    expect(log.starts.length).toBe(1);
    expect(scheduler.status.updatedAt).toBe(sh('2025-01-18T22:00:00'));
  });
});

describe('one fetch at a time', () => {
  test('a slow fetch delays the next tick and never overlaps another', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T10:00:00', delay: 25 * 1000, interval: 10 });
    const manual = scheduler.request();
    await vi.advanceTimersByTimeAsync(5 * 1000);
    scheduler.request(); // asked for during the fetch: one more after it, not beside it
    scheduler.request();
    await vi.advanceTimersByTimeAsync(200 * 1000);
    await manual;
    expect(log.maxInFlight).toBe(1);
    const offsets = log.starts.map((t) => (t - sh('2025-01-15T10:00:00')) / 1000);
    // 0: manual; 25: the one asked for meanwhile; then 10 s after each 25 s fetch ends.
    expect(offsets).toEqual([0, 25, 60, 95, 130, 165, 200]);
    scheduler.stop();
  });
});

describe('visibility', () => {
  test('a hidden page fetches nothing; shown again it fetches at once when the last fetch is old', async () => {
    const { scheduler, log, source } = harness({ at: '2025-01-15T10:00:00', interval: 30 });
    source.visible = false;
    scheduler.visibilityChanged();
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    expect(log.starts).toEqual([]);
    source.visible = true;
    scheduler.visibilityChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.starts).toEqual([sh('2025-01-15T10:10:00')]);
    // Shown again soon after a fetch: nothing extra, the timer goes on.
    await vi.advanceTimersByTimeAsync(5 * 1000);
    source.visible = false;
    scheduler.visibilityChanged();
    source.visible = true;
    scheduler.visibilityChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(log.starts.length).toBe(1);
    await vi.advanceTimersByTimeAsync(25 * 1000);
    expect(log.starts.length).toBe(2);
    scheduler.stop();
  });
});

describe('failures', () => {
  test('a run of automatic failures is reported once; a manual one always', async () => {
    const { scheduler, log, source } = harness({ at: '2025-01-15T10:00:00', interval: 10 });
    source.fail = true;
    await vi.advanceTimersByTimeAsync(45 * 1000);
    expect(log.starts.length).toBe(4);
    expect(log.errors).toEqual(['网络错误: 请求失败']);
    await scheduler.request();
    expect(log.errors.length).toBe(2);
    source.fail = false;
    await vi.advanceTimersByTimeAsync(10 * 1000);
    source.fail = true;
    await vi.advanceTimersByTimeAsync(10 * 1000);
    expect(log.errors.length).toBe(3);
    scheduler.stop();
  });

  test('a failure marks the prices stale and keeps the last update time until a fetch succeeds', async () => {
    const { scheduler, source } = harness({ at: '2025-01-15T10:00:00', interval: 10 });
    await scheduler.request();
    const good = sh('2025-01-15T10:00:00');
    expect(scheduler.status).toMatchObject({ updatedAt: good, failed: false });
    source.fail = true;
    await vi.advanceTimersByTimeAsync(25 * 1000);
    await scheduler.request().catch(() => {});
    expect(scheduler.status).toMatchObject({ updatedAt: good, failed: true, refreshing: false });
    source.fail = false;
    await scheduler.request();
    expect(scheduler.status).toMatchObject({ updatedAt: Date.now(), failed: false });
    expect(scheduler.status.updatedAt).toBeGreaterThan(good);
    scheduler.stop();
  });

  test('a failure before any success is stale with no update time', async () => {
    const { scheduler, source } = harness({ at: '2025-01-18T10:00:00' });
    source.fail = true;
    await scheduler.request();
    expect(scheduler.status).toMatchObject({ updatedAt: null, failed: true });
    scheduler.stop();
  });

  test('after stop nothing runs and nothing is reported', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T10:00:00', delay: 5000 });
    const pending = scheduler.request();
    scheduler.stop();
    const seen = log.statuses.length;
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    await pending;
    expect(log.starts.length).toBe(1);
    expect(log.statuses.length).toBe(seen);
  });
});

describe('several markets in the list', () => {
  // 15:30 in Shanghai and Hong Kong: the A-share market has closed, Hong Kong trades
  // until 16:00; New York opens at 09:30 EST, 22:30 in Shanghai.
  test.each([
    [['a'], '2025-01-15T15:30:00', [], ''],
    [['a', 'hk'], '2025-01-15T15:30:00', [10, 20, 30], 'hk'],
    [['a', 'fund'], '2025-01-15T15:30:00', [], ''],
    [['a', 'us'], '2025-01-15T22:29:40', [20, 30], 'us'],
  ])('%j at %s fetches at %j s, open: %j', async (markets, at, seconds, openMarkets) => {
    const { scheduler, log } = harness({ at, markets });
    await vi.advanceTimersByTimeAsync(35 * 1000);
    expect(log.starts.map((t) => (t - sh(at)) / 1000)).toEqual(seconds);
    expect(scheduler.status).toMatchObject({ open: openMarkets !== '', openMarkets });
    scheduler.stop();
  });

  test('Hong Kong stops the timer at its own close', async () => {
    const { scheduler, log } = harness({ at: '2025-01-15T15:59:00', markets: ['a', 'hk'], interval: 30 });
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    expect(log.starts.map((t) => (t - sh('2025-01-15T15:59:00')) / 1000)).toEqual([30]);
    expect(scheduler.status).toMatchObject({ open: false, openMarkets: '' });
    scheduler.stop();
  });
});
