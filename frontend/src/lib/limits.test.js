import { describe, expect, it } from 'vitest';
import { limitPercent, limitState, priceLimits } from './limits.js';

describe('price limits', () => {
  it.each([
    // code, name, previous close, upper, lower
    ['sh600519', '贵州茅台', 1500, 1650, 1350],
    ['sz000001', '平安银行', 10.05, 11.06, 9.05], // 11.055 and 9.045 round up
    ['sz002001', '新和成', 9.95, 10.95, 8.96], // 10.945 → 10.95, 8.955 → 8.96
    ['sh601398', '工商银行', 0.01, 0.01, 0.01],
    ['sz300750', '宁德时代', 200.01, 240.01, 160.01], // 240.012, 160.008
    ['sz301001', '凯淳股份', 33.33, 40, 26.66], // 39.996 → 40.00, 26.664 → 26.66
    ['sh688981', '中芯国际', 88.88, 106.66, 71.1], // 106.656, 71.104
    ['sh689009', '九号公司', 50, 60, 40],
    ['bj920001', '北交样本', 10.01, 13.01, 7.01], // 13.013, 7.007
    ['sh600001', 'ST样本', 4.21, 4.42, 4], // 4.4205 → 4.42, 3.9995 → 4.00
    ['sz000002', '*ST样本', 2.5, 2.63, 2.38], // 2.625 → 2.63, 2.375 → 2.38
    ['sz300001', 'ST创业', 10, 12, 8], // a growth board keeps its 20 %
  ])('%s %s after %d: %d / %d', (code, name, prev, up, down) => {
    expect(priceLimits(code, name, prev)).toEqual({ up, down });
  });

  it.each([
    ['sh000001', '上证指数'],
    ['sz399001', '深证成指'],
    ['sz399006', '创业板指'],
    ['sh510300', '沪深300ETF'],
    ['sz159915', '创业板ETF'],
    ['hk00700', '腾讯'],
    ['hk00001', 'ST长和'],
    ['gb_aapl', '苹果'],
    ['gb_brk$b', '伯克希尔'],
    ['f_000001', '华夏成长'],
    ['', ''],
  ])('%s has no limits', (code, name) => {
    expect(limitPercent(code, name)).toBeNull();
    expect(priceLimits(code, name, 10)).toBeNull();
  });

  it('needs a previous close above zero', () => {
    for (const prev of [0, -1, NaN, null, undefined]) expect(priceLimits('sh600519', '', prev)).toBeNull();
  });

  it('tags a price at a limit', () => {
    const limits = priceLimits('sz000001', '平安银行', 10.05);
    expect(limitState(limits, 11.06)).toBe('up');
    expect(limitState(limits, 11.059999999)).toBe('up');
    expect(limitState(limits, 11.05)).toBeNull();
    expect(limitState(limits, 9.05)).toBe('down');
    expect(limitState(limits, 0)).toBeNull(); // not traded yet
    expect(limitState(null, 11.06)).toBeNull();
  });
});
