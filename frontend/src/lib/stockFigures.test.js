import { describe, expect, it } from 'vitest';
import { toBars } from './kline.js';
import { bookRows, dayFigures, splitCode } from './stockFigures.js';

const QUOTE = {
  code: 'sz000001', name: '平安银行', current_price: 11.55, change: 1.05, change_percent: 10,
  open: 10.6, high: 11.55, low: 10.5, volume: 123456700, prev_close: 10.5, amount: 1.3e9,
  date: '2024-01-02', time: '15:00:00', status: '00',
};

describe("a stock's day", () => {
  it.each([
    ['sh600519', '600519', '沪'],
    ['sz399001', '399001', '深'],
    ['bj920001', '920001', '北'],
    ['hk00700', '00700', '港股'],
    ['gb_brk$b', 'BRK.B', '美股'],
    ['f_000001', '000001', '基金'],
    ['xx123', 'xx123', ''],
  ])('%s reads as %s %s', (code, digits, market) => {
    expect(splitCode(code)).toEqual({ digits, market });
  });

  it('works out volume in 手, amplitude, limits and the limit tag', () => {
    const f = dayFigures('sz000001', QUOTE);
    expect(f.volumeLots).toBe(1234567);
    expect(f.amplitude).toBeCloseTo(10, 9);
    expect(f.limits).toEqual({ up: 11.55, down: 9.45 });
    expect(f.limit).toBe('up');
  });

  it('shows a stock without a trade today at its previous close, without the day’s prices or tag', () => {
    const f = dayFigures('sz000001', { ...QUOTE, current_price: 0, open: 0, high: 0, low: 0 });
    expect(f.price).toBe(10.5);
    expect([f.open, f.high, f.low, f.amplitude, f.limit]).toEqual([null, null, null, null, null]);
    expect(dayFigures('sz000001', undefined)).toBeNull();
  });

  it('lists the book from 卖五 down and from 买一 on, in 手, empty levels as gaps', () => {
    const { asks, bids } = bookRows({
      asks: [{ price: 10.21, volume: 1000 }, { price: 10.22, volume: 250 }],
      bids: [{ price: 10.2, volume: 30000 }],
    });
    expect(asks.map((r) => r.label)).toEqual(['卖五', '卖四', '卖三', '卖二', '卖一']);
    expect(asks.slice(3)).toEqual([
      { label: '卖二', price: 10.22, lots: 3 },
      { label: '卖一', price: 10.21, lots: 10 },
    ]);
    expect(bids[0]).toEqual({ label: '买一', price: 10.2, lots: 300 });
    expect(bids[4]).toEqual({ label: '买五', price: null, lots: null });
    expect(bookRows({ bids: [], asks: [] }).bids.every((r) => r.price === null)).toBe(true);
    expect(bookRows(null).asks).toHaveLength(5);
  });

  it('places each K-line bar at midnight in Shanghai and drops rows without a date', () => {
    const bars = toBars([
      { date: '2024-12-13', open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 },
      { date: 'x', open: 1, high: 1, low: 1, close: 1, volume: 1 },
    ]);
    expect(bars).toEqual([{ timestamp: Date.UTC(2024, 11, 12, 16), open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 }]);
  });
});
