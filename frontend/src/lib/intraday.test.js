import { describe, expect, it } from 'vitest';
import {
  SLOTS, bigMoney, headline, lots, percentOf, placePoints, pointAtOrBefore, priceRange, slotAt, slotOf, timeOfSlot,
} from './intraday.js';

describe('the intraday time axis', () => {
  it.each([
    ['09:30', 0],
    ['0930', 0],
    ['10:30', 60],
    ['11:30', 120],
    ['13:00', 120],
    ['13:01', 121],
    ['14:00', 180],
    ['15:00', 240],
    ['09:29', null],
    ['11:31', null],
    ['12:59', null],
    ['15:01', null],
    ['9:5', null],
    ['', null],
    [undefined, null],
  ])('%s is slot %s', (time, slot) => {
    expect(slotOf(time)).toBe(slot);
  });

  it('has 241 slots whose times read back', () => {
    expect(SLOTS).toBe(241);
    for (let slot = 0; slot < SLOTS; slot += 1) expect(slotOf(timeOfSlot(slot))).toBe(slot);
    expect(timeOfSlot(121)).toBe('13:01');
  });

  it('places points, dropping what lies outside or has no price; a later point takes a shared slot', () => {
    const slots = placePoints([
      { time: '09:25', price: 10, volume: 5 },
      { time: '09:30', price: 10.1, volume: 5 },
      { time: '11:30', price: 10.2, volume: 1 },
      { time: '13:00', price: 10.3, volume: 2 },
      { time: '14:00', price: 0, volume: 2 },
      { time: '14:01', price: null, volume: 2 },
    ]);
    expect(slots).toHaveLength(SLOTS);
    expect(slots.filter(Boolean).map((p) => p.price)).toEqual([10.1, 10.3]);
    expect(pointAtOrBefore(slots, 200)).toBe(120);
    expect(pointAtOrBefore(placePoints([]), 240)).toBeNull();
  });

  it('keeps the previous close in the middle of the price range, at least ±1 %', () => {
    expect(priceRange(placePoints([{ time: '09:30', price: 10.02 }]), 10)).toEqual({ low: 9.9, high: 10.1 });
    const r = priceRange(placePoints([{ time: '09:30', price: 10.5, avg_price: 9.2 }]), 10);
    expect(r.low).toBeCloseTo(9.2);
    expect(r.high).toBeCloseTo(10.8);
  });

  it('maps a position to a slot within the plot', () => {
    expect(slotAt(0, 480)).toBe(0);
    expect(slotAt(480, 480)).toBe(240);
    expect(slotAt(-5, 480)).toBe(0);
    expect(slotAt(999, 480)).toBe(240);
    expect(slotAt(240, 480)).toBe(120);
  });
});

describe('figures', () => {
  it.each([
    [lots, 9999, '9999'],
    [lots, 12345, '1.23万'],
    [lots, 250000000, '2.50亿'],
    [lots, null, '--'],
    [bigMoney, 1234.5, '1234.50'],
    [bigMoney, 56780000, '5678.00万'],
    [bigMoney, 1.5e9, '15.00亿'],
  ])('%o(%s) = %s', (f, x, text) => {
    expect(f(x)).toBe(text);
  });

  it('writes a change in percent with its sign', () => {
    expect(percentOf(10.5, 10)).toBe('+5.00%');
    expect(percentOf(9.5, 10)).toBe('-5.00%');
    expect(percentOf(10, 10)).toBe('+0.00%');
    expect(percentOf(10, 0)).toBe('--');
  });

  it('keeps the headline of a failure', () => {
    expect(headline('网络错误: 连接超时 · 详情: Timeout was reached')).toBe('网络错误: 连接超时');
    expect(headline('网络错误: 无法连接')).toBe('网络错误: 无法连接');
  });
});
