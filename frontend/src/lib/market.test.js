import { afterEach, describe, expect, test } from 'vitest';
import { closedToday, isMarketOpen, nextMarketChange, nextSessionStartAfterToday, shanghaiTime } from './market.js';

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
