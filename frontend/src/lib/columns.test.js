import { describe, expect, test } from 'vitest';
import { columnOf, DEFAULT_COLUMNS, parseColumns, rowLimit, SORTABLE, splitCode } from './columns.js';
import { rowFigures, sortRows } from './portfolio.js';

const quoteOf = (code, price, prevClose, extra = {}) => ({
  code,
  name: extra.name ?? '测试',
  current_price: price,
  change: price === 0 ? 0 : price - prevClose,
  change_percent: price === 0 ? 0 : ((price - prevClose) / prevClose) * 100,
  prev_close: prevClose,
  open: prevClose,
  high: Math.max(price, prevClose),
  low: price === 0 ? 0 : Math.min(price, prevClose),
  volume: 1234567800,
  amount: 1234500000,
  status: '00',
  ...extra,
});
const rowOf = (code, quote, stock = {}) => {
  const s = { id: code, code, name: quote?.name ?? '', group_name: '自选', quantity: 0, cost_price: 0, ...stock };
  return { stock: s, quote, figures: rowFigures(s, quote) };
};

describe('limit tags on rows', () => {
  test.each([
    // code, name, price, previous close, tag
    ['sh600519', '贵州茅台', 11, 10, 'up'],
    ['sh600519', '贵州茅台', 10.99, 10, null],
    ['sz000001', '平安银行', 9, 10, 'down'],
    ['sz300750', '宁德时代', 12, 10, 'up'],
    ['sz300750', '宁德时代', 11, 10, null],
    ['sh688981', '中芯国际', 8, 10, 'down'],
    ['bj430047', '诺思兰德', 13, 10, 'up'],
    ['sh600001', '*ST某某', 10.5, 10, 'up'],
    ['sz000002', 'ST某某', 9.5, 10, 'down'],
    // 10.05 × 1.1 = 11.055, half a cent rounds up to 11.06
    ['sh600000', '浦发银行', 11.06, 10.05, 'up'],
    ['sh600000', '浦发银行', 11.05, 10.05, null],
    ['sh000001', '上证指数', 3300, 3000, null],
    ['sh510300', '沪深300ETF', 4.4, 4, null],
  ])('%s %s at %s after %s: %s', (code, name, price, prev, tag) => {
    expect(rowLimit(rowOf(code, quoteOf(code, price, prev, { name })))).toBe(tag);
  });

  test('a stock not traded yet shows no tag', () => {
    expect(rowLimit(rowOf('sh600519', quoteOf('sh600519', 0, 10)))).toBe(null);
    expect(rowLimit(rowOf('sh600519', undefined))).toBe(null);
  });
});

describe('cells', () => {
  test('figures of a row read in their forms', () => {
    const row = rowOf('sh600519', quoteOf('sh600519', 1711.5, 1700, { name: '贵州茅台' }), {
      quantity: 100,
      cost_price: 1500,
    });
    const text = (key) => columnOf(key).cell(row).text;
    expect(
      ['price', 'change', 'percent', 'amount', 'volume', 'marketValue', 'profit', 'todayProfit', 'quantity', 'amplitude'].map(text),
    ).toEqual(['1711.50', '+11.50', '+0.68%', '12.35亿', '1234.57万', '17.11万', '+2.12万', '+1150.00', '100', '0.68%']);
    expect(columnOf('price').cell(row).color).toBe('var(--rise)');
  });

  test('a fund shows three decimals; an unchanged price a grey change without sign', () => {
    const row = rowOf('sh510300', quoteOf('sh510300', 4.123, 4.123));
    expect(columnOf('price').cell(row).text).toBe('4.123');
    expect(columnOf('change').cell(row)).toEqual({ text: '0.000', color: 'var(--text-secondary)' });
    expect(columnOf('percent').cell(row)).toEqual({ text: '0.00%', color: 'var(--text-secondary)' });
  });

  test.each([
    ['sh600519', '600519', '沪'],
    ['sz000001', '000001', '深'],
    ['bj430047', '430047', '北'],
    ['hk00700', '00700', '港'],
    ['gb_brk$b', 'BRK.B', '美'],
    ['f_000001', '000001', '基'],
  ])('%s shows as %s %s', (code, digits, market) => expect(splitCode(code)).toEqual({ digits, market }));
});

describe('column choice', () => {
  test.each([
    [undefined, [...DEFAULT_COLUMNS]],
    ['', [...DEFAULT_COLUMNS]],
    ['volume,price,volume,nonsense,code', ['volume', 'price']],
  ])('%s is read as the columns %j', (text, keys) => expect(parseColumns(text)).toEqual(keys));
});

test('names sort by pinyin, and the third click returns to the stored order', () => {
  const rows = ['中国平安', '平安银行', '贵州茅台', '万科A', '招商银行'].map((name, i) =>
    rowOf(`sh60000${i}`, quoteOf(`sh60000${i}`, 10, 10, { name })),
  );
  const names = (sorted) => sorted.map((r) => r.figures.quote.name);
  expect(names(sortRows(rows, { key: 'name', dir: 'asc' }, SORTABLE))).toEqual([
    '贵州茅台',
    '平安银行',
    '万科A',
    '招商银行',
    '中国平安',
  ]);
  expect(sortRows(rows, null, SORTABLE)).toBe(rows);
});
