import { afterEach, describe, expect, test } from 'vitest';
import {
  closedToday,
  isMarketOpen,
  isOpenIn,
  marketStates,
  nextChangeIn,
  nextMarketChange,
  nextSessionStartAfterToday,
  shanghaiTime,
} from './market.js';

// An instant given as Shanghai wall-clock time.
export const sh = (text) => Date.parse(`${text}+08:00`);

// 2025-01-15 is a Wednesday; 2025-01-18 a Saturday.
describe('trading hours in Shanghai time', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  const cases = [
    ['2025-01-15T09:14:59', false],
    ['2025-01-15T09:15:00', true],
    ['2025-01-15T10:00:00', true],
    ['2025-01-15T11:29:59', true],
    ['2025-01-15T11:30:00', false],
    ['2025-01-15T12:00:00', false],
    ['2025-01-15T13:00:00', true],
    ['2025-01-15T14:59:59', true],
    ['2025-01-15T15:00:00', false],
    ['2025-01-15T16:00:00', false],
    ['2025-01-18T10:00:00', false],
    ['2025-01-19T10:00:00', false],
    ['2025-01-17T10:00:00', true],
  ];

  test.each(['UTC', 'America/Los_Angeles', 'Asia/Kolkata'])('the same answers with the computer in %s', (tz) => {
    process.env.TZ = tz;
    for (const [when, open] of cases) expect([when, isMarketOpen(sh(when))]).toEqual([when, open]);
  });

  test('the Shanghai date turns at Shanghai midnight, not UTC midnight', () => {
    expect(shanghaiTime(Date.parse('2025-01-14T16:30:00Z'))).toEqual({
      date: '2025-01-15',
      weekday: 3,
      minute: 30,
      clock: '00:30:00',
    });
  });

  test.each([
    ['2025-01-15T08:00:00', '2025-01-15T09:15:00'],
    ['2025-01-15T10:00:00', '2025-01-15T11:30:00'],
    ['2025-01-15T11:30:00', '2025-01-15T13:00:00'],
    ['2025-01-15T14:00:00', '2025-01-15T15:00:00'],
    ['2025-01-17T15:30:00', '2025-01-20T09:15:00'],
    ['2025-01-18T10:00:00', '2025-01-20T09:15:00'],
  ])('after %s the open state next changes at %s', (from, to) => {
    expect(nextMarketChange(sh(from))).toBe(sh(to));
  });

  test.each([
    ['2025-01-15T10:00:00', '2025-01-16T09:15:00'],
    ['2025-01-17T09:40:00', '2025-01-20T09:15:00'],
  ])('a holiday found at %s waits until %s', (from, to) => {
    expect(nextSessionStartAfterToday(sh(from))).toBe(sh(to));
  });
});

describe('a holiday shows in the dates of the quotes', () => {
  const today = { date: '2025-01-15' };
  const yesterday = { date: '2025-01-14' };
  test.each([
    ['all yesterday, after 09:30', [yesterday, yesterday], '2025-01-15T09:40:00', true],
    ['all yesterday, before 09:30', [yesterday], '2025-01-15T09:29:00', false],
    ['one of today', [yesterday, today], '2025-01-15T10:00:00', false],
    ['no dates (unknown codes, or an older backend)', [{ date: '' }, {}], '2025-01-15T10:00:00', false],
    ['no quotes at all', [], '2025-01-15T10:00:00', false],
    ['a Saturday is no evidence', [yesterday], '2025-01-18T10:00:00', false],
  ])('%s', (_, quotes, when, closed) => {
    expect(closedToday(quotes, sh(when))).toBe(closed);
  });
});

// Instants in UTC. New York moved to daylight time on Sunday 2025-03-09 and back on
// Sunday 2025-11-02, so its 09:30 is 14:30Z in winter and 13:30Z in summer.
describe('Hong Kong and US hours, each in its own zone', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  const cases = [
    ['hk', '2025-01-15T01:29:59Z', false], // 09:29:59 Hong Kong
    ['hk', '2025-01-15T01:30:00Z', true],
    ['hk', '2025-01-15T03:59:59Z', true],
    ['hk', '2025-01-15T04:00:00Z', false], // 12:00 lunch
    ['hk', '2025-01-15T04:59:59Z', false],
    ['hk', '2025-01-15T05:00:00Z', true],
    ['hk', '2025-01-15T07:59:59Z', true],
    ['hk', '2025-01-15T08:00:00Z', false], // 16:00
    ['hk', '2025-01-18T03:00:00Z', false], // Saturday
    ['us', '2025-03-07T14:29:59Z', false], // Friday before the change: EST
    ['us', '2025-03-07T14:30:00Z', true],
    ['us', '2025-03-07T20:59:59Z', true],
    ['us', '2025-03-07T21:00:00Z', false],
    ['us', '2025-03-10T13:29:59Z', false], // Monday after it: EDT
    ['us', '2025-03-10T13:30:00Z', true],
    ['us', '2025-03-10T19:59:59Z', true],
    ['us', '2025-03-10T20:00:00Z', false],
    ['us', '2025-10-31T13:30:00Z', true], // Friday, still EDT
    ['us', '2025-10-31T20:00:00Z', false],
    ['us', '2025-11-03T13:30:00Z', false], // Monday, EST again
    ['us', '2025-11-03T14:30:00Z', true],
    ['us', '2025-11-03T21:00:00Z', false],
    ['us', '2025-11-01T15:00:00Z', false], // Saturday
    ['fund', '2025-01-15T02:00:00Z', false], // funds have no trading state
  ];

  test.each(['UTC', 'Asia/Shanghai', 'America/Los_Angeles'])('the same answers with the computer in %s', (tz) => {
    process.env.TZ = tz;
    for (const [market, when, open] of cases) {
      expect([market, when, isOpenIn(market, Date.parse(when))]).toEqual([market, when, open]);
    }
  });

  test.each([
    ['hk', '2025-01-15T04:00:00Z', '2025-01-15T05:00:00Z'], // lunch to the afternoon
    ['hk', '2025-01-17T08:00:00Z', '2025-01-20T01:30:00Z'], // Friday close to Monday
    ['us', '2025-03-07T21:00:00Z', '2025-03-10T13:30:00Z'], // across the spring change
    ['us', '2025-10-31T20:00:00Z', '2025-11-03T14:30:00Z'], // across the autumn change
    ['us', '2025-03-10T13:30:00Z', '2025-03-10T20:00:00Z'],
  ])('%s after %s next changes at %s', (market, from, at) => {
    expect(new Date(nextChangeIn(market, Date.parse(from))).toISOString()).toBe(new Date(at).toISOString());
  });

  test('one state per market present, funds without one', () => {
    expect(marketStates(['a', 'us', 'fund', 'hk', 'us'], Date.parse('2025-01-15T02:00:00Z'))).toEqual([
      { market: 'a', open: true },
      { market: 'us', open: false },
      { market: 'hk', open: true },
    ]);
    expect(nextChangeIn('fund', 0)).toBe(Infinity);
  });
});
