import { describe, expect, test } from 'vitest';
import {
  INDEXES, money, moneyPerCurrency, nextSort, quoteCodes, rowFigures, signedMoney, signedPercent, sortRows, summarize,
  costByCurrency, groupedMoney, groupedMoneyPerCurrency, quoteFigures, summarizeByCurrency, withCurrency,
} from './portfolio.js';

const stock = (code, cost_price, quantity, extra = {}) => ({ id: code, code, name: `n-${code}`, group_name: '自选', cost_price, quantity, ...extra });
const quote = (code, current_price, prev_close, extra = {}) => ({
  code,
  name: '',
  current_price,
  change: current_price - prev_close,
  change_percent: prev_close > 0 ? ((current_price - prev_close) / prev_close) * 100 : 0,
  prev_close,
  status: '00',
  ...extra,
});

describe('money', () => {
  test.each([
    // value, money, signed money
    [0, '¥0.00', '+¥0.00'],
    [-0, '¥0.00', '+¥0.00'],
    [123.45, '¥123.45', '+¥123.45'],
    [-6, '¥-6.00', '-¥6.00'],
    [-0.001, '¥-0.00', '-¥0.00'],
    [1.005, '¥1.00', '+¥1.00'],
    [1234567.891, '¥1234567.89', '+¥1234567.89'],
    [null, '--', '--'],
    [Number.NaN, '--', '--'],
  ])('%s shows %s and %s', (x, plain, signed) => {
    expect(money(x)).toBe(plain);
    expect(signedMoney(x)).toBe(signed);
  });

  test.each([
    // value, currency, grouped, grouped and signed
    [173350, 'CNY', '¥173,350.00', '+¥173,350.00'],
    [999.995, 'CNY', '¥1,000.00', '+¥1,000.00'],
    [1234567.891, 'CNY', '¥1,234,567.89', '+¥1,234,567.89'],
    [-1360, 'CNY', '-¥1,360.00', '-¥1,360.00'],
    [-300, 'HKD', '-HK$300.00', '-HK$300.00'],
    [12345.5, 'USD', 'US$12,345.50', '+US$12,345.50'],
    [0, 'CNY', '¥0.00', '¥0.00'],
    [-0.001, 'CNY', '¥0.00', '¥0.00'],
    [0.004, 'HKD', 'HK$0.00', 'HK$0.00'],
    [null, 'CNY', '--', '--'],
    [Number.NaN, 'CNY', '--', '--'],
  ])('%s %s on the summary line: %s and %s', (x, currency, plain, signed) => {
    expect(groupedMoney(x, currency)).toBe(plain);
    expect(groupedMoney(x, currency, true)).toBe(signed);
  });

  test('each currency grouped in its turn', () => {
    const sums = [
      { currency: 'CNY', profit: 10690 },
      { currency: 'HKD', profit: -13520.4 },
    ];
    expect(groupedMoneyPerCurrency(sums, 'profit', true)).toBe('+¥10,690.00 · -HK$13,520.40');
  });

  test.each([
    [8.6, '+8.60%'],
    [0, '+0.00%'],
    [-2.857, '-2.86%'],
    [null, '--'],
  ])('percent %s shows %s', (x, text) => expect(signedPercent(x)).toBe(text));
});

describe('the figures of one row', () => {
  test.each([
    // label, stock (cost, quantity), quote (price, prev close, status) or null,
    // price, market value, profit, profit percent, today's profit
    ['gain', [100, 10], [110, 105], 110, 1100, 100, 10, 50],
    ['loss', [10.5, 200], [10.2, 10.5], 10.2, 2040, -60, -2.857142857142857, -60],
    ['at cost', [50, 3], [50, 50], 50, 150, 0, 0, 0],
    ['zero cost: no profit', [0, 100], [50, 49], 50, 5000, null, null, 100],
    ['negative cost: no profit', [-1, 100], [50, 49], 50, 5000, null, null, 100],
    ['zero quantity: no value, no profit', [10, 0], [12, 11], 12, null, null, null, null],
    ['no quote', [10, 100], null, null, null, null, null, null],
    ['not traded yet: previous close, no change today', [100, 10], [0, 120, '00'], 120, 1200, 200, 20, 0],
    ['halted', [100, 10], [0, 90, '03'], 90, 900, -100, -10, 0],
    ['short position', [10, -100], [12, 11], 12, -1200, -200, 20, -100],
  ])('%s', (label, [cost, quantity], q, price, marketValue, profit, profitPercent, todayProfit) => {
    const quoted = q && quote('x', q[0], q[1], q[2] === undefined ? {} : { status: q[2] });
    const f = rowFigures(stock('x', cost, quantity), quoted);
    const expected = { price, marketValue, profit, profitPercent, todayProfit };
    for (const [name, value] of Object.entries(expected)) {
      if (value === null) expect(f[name], name).toBeNull();
      else expect(f[name], name).toBeCloseTo(value, 9);
    }
  });

  test.each([
    // status of a quote whose price is 0, halted
    ['00', false],
    ['', false],
    ['03', true],
    [undefined, false],
  ])('price 0 with status %j: not traded; halted: %s', (status, halted) => {
    const f = rowFigures(stock('x', 1, 1), quote('x', 0, 10, { status }));
    expect(f.quote).toMatchObject({ traded: false, halted, change: null, percent: null, price: 10 });
  });

  test('a traded stock keeps the change of its quote', () => {
    const f = rowFigures(stock('x', 1, 1), quote('x', 9.5, 10));
    expect(f.quote).toMatchObject({ traded: true, halted: false, change: -0.5, percent: -5 });
  });
});

describe('the summary over the rows shown', () => {
  const rows = [
    rowFigures(stock('a', 100, 10), quote('a', 110, 105)), // value 1100, profit +100 on 1000, today +50
    rowFigures(stock('b', 10, 200), quote('b', 9, 10)), // value 1800, profit -200 on 2000, today -200
    rowFigures(stock('c', 0, 100), quote('c', 5, 5)), // value 500, no profit, today 0
    rowFigures(stock('d', 10, 100), null), // nothing
    rowFigures(stock('e', 10, 0), quote('e', 11, 10)), // nothing
    rowFigures(stock('f', 20, 10), quote('f', 0, 25, { status: '03' })), // value 250, profit +50 on 200, today 0
  ];

  test('sums only what rows show; the percent is over the cost of the rows that count', () => {
    const s = summarize(rows);
    expect(s.marketValue).toBe(1100 + 1800 + 500 + 250);
    expect(s.profit).toBe(100 - 200 + 50);
    expect(s.profitPercent).toBeCloseTo((-50 / 3200) * 100, 12);
    expect(s.todayProfit).toBe(50 - 200);
  });

  test.each([
    ['no rows (a filter that leaves none)', []],
    ['rows without quotes', [rows[3]]],
    ['rows of quantity 0', [rows[4], rows[4]]],
  ])('%s: every figure is --', (label, subset) => {
    expect(summarize(subset)).toEqual({ marketValue: null, profit: null, profitPercent: null, todayProfit: null });
  });

  test('value without cost: a market value and no profit', () => {
    expect(summarize([rows[2]])).toEqual({ marketValue: 500, profit: null, profitPercent: null, todayProfit: 0 });
  });
});

describe('sorting', () => {
  const quotes = new Map([
    ['a', quote('a', 110, 100, { name: '乙' })],
    ['b', quote('b', 9, 10)],
    ['c', quote('c', 0, 20, { status: '03' })],
    ['e', quote('e', 50, 50)],
  ]);
  const stocks = [
    stock('c', 10, 100), // value 2000 (previous close), profit +1000, change --
    stock('a', 100, 10), // value 1100, profit +100, change +10
    stock('d', 5, 10), // no quote: nothing but code, name, cost, quantity
    stock('b', 10, 0), // quantity 0: no value, no profit, change -1
    stock('e', 0, 5, { name: 'Z' }), // value 250, no profit, change 0
  ];
  const rows = stocks.map((s) => ({ stock: s, figures: rowFigures(s, quotes.get(s.code)) }));
  const order = (sort) => sortRows(rows, sort).map((r) => r.stock.code).join('');

  test.each([
    [null, 'cadbe'],
    [{ key: 'code', dir: 'asc' }, 'abcde'],
    [{ key: 'code', dir: 'desc' }, 'edcba'],
    // the quote's name for a, the stored ones otherwise; Latin before Chinese
    [{ key: 'name', dir: 'asc' }, 'ebcda'],
    [{ key: 'price', dir: 'desc' }, 'aecbd'],
    [{ key: 'price', dir: 'asc' }, 'bcead'],
    [{ key: 'change', dir: 'desc' }, 'aebcd'],
    [{ key: 'change', dir: 'asc' }, 'beacd'],
    [{ key: 'percent', dir: 'desc' }, 'aebcd'],
    [{ key: 'cost', dir: 'desc' }, 'acbde'],
    [{ key: 'quantity', dir: 'desc' }, 'cadeb'],
    [{ key: 'marketValue', dir: 'desc' }, 'caedb'],
    [{ key: 'marketValue', dir: 'asc' }, 'eacdb'],
    [{ key: 'profit', dir: 'desc' }, 'cadbe'],
    [{ key: 'profit', dir: 'asc' }, 'acdbe'],
  ])('%o gives %s, rows without a value last', (sort, codes) => expect(order(sort)).toBe(codes));

  test('ties keep the stored order in both directions', () => {
    const twins = ['p', 'q', 'r'].map((code) => ({ stock: stock(code, 1, 1), figures: rowFigures(stock(code, 1, 1), null) }));
    const codes = (sort) => sortRows(twins, sort).map((r) => r.stock.code).join('');
    expect(codes({ key: 'cost', dir: 'desc' })).toBe('pqr');
    expect(codes({ key: 'cost', dir: 'asc' })).toBe('pqr');
    expect(codes({ key: 'profit', dir: 'asc' })).toBe('pqr');
  });

  test.each([
    // clicks on one heading: numbers start largest first, text in order; the third click unsorts
    ['profit', [{ key: 'profit', dir: 'desc' }, { key: 'profit', dir: 'asc' }, null]],
    ['code', [{ key: 'code', dir: 'asc' }, { key: 'code', dir: 'desc' }, null]],
  ])('clicks on %s', (key, expected) => {
    let sort = null;
    for (const next of expected) {
      sort = nextSort(sort, key);
      expect(sort).toEqual(next);
    }
  });

  test('another heading starts afresh', () => {
    expect(nextSort({ key: 'profit', dir: 'asc' }, 'price')).toEqual({ key: 'price', dir: 'desc' });
  });
});

describe('the codes of one refresh', () => {
  const indexCodes = INDEXES.map((i) => i.code);
  test.each([
    [[], indexCodes],
    [['sz000001', 'sh600519'], ['sz000001', 'sh600519', ...indexCodes]],
    // an index held in the list is asked for once, where the list has it
    [['sh000001', 'sh600519'], ['sh000001', 'sh600519', ...indexCodes.slice(1)]],
    // Hong Kong and US indexes only while the list holds such stocks; funds add none
    [['hk00700', 'f_000001'], ['hk00700', 'f_000001', ...indexCodes, 'hkHSI']],
    [['gb_aapl', 'hk00700'], ['gb_aapl', 'hk00700', ...indexCodes, 'hkHSI', 'gb_$dji']],
  ])('%j', (codes, expected) => expect(quoteCodes(codes.map((c) => stock(c, 0, 0)))).toEqual(expected));
});

describe('markets side by side', () => {
  const rows = [
    rowFigures(stock('sh600519', 1500, 100), quote('sh600519', 1520, 1510)),
    rowFigures(stock('hk00700', 300, 200), quote('hk00700', 372.6, 366.8)),
    rowFigures(stock('gb_aapl', 150, 10), quote('gb_aapl', 183.05, 182.19)),
    rowFigures(stock('f_000001', 1, 1000), quote('f_000001', 1.085, 1.079)),
    rowFigures(stock('hk09988', 90, 100), quote('hk09988', 80, 82)),
  ];

  test('each row in its market currency, totals one per currency, never added up', () => {
    expect(rows.map((r) => r.currency)).toEqual(['CNY', 'HKD', 'USD', 'CNY', 'HKD']);
    const sums = summarizeByCurrency(rows);
    expect(sums.map((s) => s.currency)).toEqual(['CNY', 'HKD', 'USD']);
    expect(sums[0].marketValue).toBeCloseTo(152000 + 1085);
    expect(sums[1].marketValue).toBeCloseTo(74520 + 8000);
    expect(sums[1].profit).toBeCloseTo(14520 - 1000);
    expect(sums[2].todayProfit).toBeCloseTo(8.6);
    expect(moneyPerCurrency(sums, 'marketValue')).toBe('¥153085.00 · HK$82520.00 · US$1830.50');
    expect(moneyPerCurrency(sums, 'profit', true)).toBe('+¥2085.00 · +HK$13520.00 · +US$330.50');
    expect(summarizeByCurrency([]).map((s) => s.currency)).toEqual(['CNY']);
    const held = [stock('gb_aapl', 150, 10), stock('sh600519', 1500, 100), stock('hk00700', 300, 200), stock('f_000001', 1, 1000)];
    expect(costByCurrency(held)).toEqual([
      { currency: 'CNY', cost: 151000 },
      { currency: 'HKD', cost: 60000 },
      { currency: 'USD', cost: 1500 },
    ]);
  });

  test.each([
    ['12.50', 'CNY', '12.50'],
    ['+12.50', 'HKD', '+HK$12.50'],
    ['-3.00', 'USD', '-US$3.00'],
    ['183.05', 'USD', 'US$183.05'],
    ['--', 'HKD', '--'],
  ])('%s in %s reads %s', (text, currency, shown) => expect(withCurrency(text, currency)).toBe(shown));

  test("a fund's change counts for today only when its net value is of today in Shanghai", () => {
    const evening = Date.parse('2025-01-15T20:00:00+08:00');
    const fund = (date) => quoteFigures(quote('f_000001', 1.085, 1.079, { date }), evening);
    expect(fund('2025-01-15').todayChange).toBeCloseTo(0.006);
    expect(fund('2025-01-14').todayChange).toBe(null);
    expect(fund('2025-01-14').change).toBeCloseTo(0.006); // the change itself still shows
    expect(quoteFigures(quote('sh600519', 1520, 1510, { date: '2025-01-14' }), evening).todayChange).toBe(10);
  });

  test('a quote whose line could not be read shows nothing', () => {
    const bad = rowFigures(stock('gb_msft', 1, 1), { code: 'gb_msft', error: '行情数据格式无法识别', current_price: 0 });
    expect(bad.quote).toBe(null);
    expect(bad.marketValue).toBe(null);
  });
});
