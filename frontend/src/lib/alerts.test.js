import { afterEach, describe, expect, it, vi } from 'vitest';
import { alertQuotes, codesWithAlerts, firedText, marketToday, notify, parseThreshold } from './alerts.js';

describe('firedText', () => {
  const fired = (kind, threshold, current_price, change_percent) => ({
    code: 'sh600519',
    kind,
    threshold,
    current_price,
    change_percent,
  });
  it.each([
    [fired('price_above', 1800, 1801.5, 1.2), '贵州茅台', '贵州茅台 sh600519 价格突破 1800.00 (现价 1801.50)'],
    [fired('price_below', 1700, 1699, -2), '贵州茅台', '贵州茅台 sh600519 价格跌破 1700.00 (现价 1699.00)'],
    [fired('change_above', 5, 1890, 5.126), '贵州茅台', '贵州茅台 sh600519 涨跌幅突破 5.00% (现涨跌幅 5.13%)'],
    [fired('change_below', -5, 1600, -5.2), undefined, 'sh600519 涨跌幅跌破 -5.00% (现涨跌幅 -5.20%)'],
    // A figure the backend wrote as null shows as "--".
    [fired('price_above', 1800, 1801.5, null), '茅台', '茅台 sh600519 价格突破 1800.00 (现价 1801.50)'],
    [fired('change_above', 5, 10, null), '茅台', '茅台 sh600519 涨跌幅突破 5.00% (现涨跌幅 --)'],
  ])('%#', (f, name, text) => expect(firedText(f, name)).toBe(text));
});

describe('parseThreshold', () => {
  it.each([
    ['price_above', '1800', { value: 1800 }],
    ['price_above', ' 12.5 ', { value: 12.5 }],
    ['price_below', '0', { error: '价格阈值必须大于 0' }],
    ['price_below', '-1', { error: '价格阈值必须大于 0' }],
    ['change_below', '-5', { value: -5 }],
    ['change_above', '', { error: '请输入阈值' }],
    ['change_above', '5%', { error: '请输入阈值' }],
    ['price_above', 'Infinity', { error: '请输入阈值' }],
  ])('%s %j', (kind, text, expected) => expect(parseThreshold(kind, text)).toEqual(expected));
});

it('sends only what a check reads and marks only enabled alerts', () => {
  const quotes = [{ code: 'sh600519', name: '贵州茅台', current_price: 1, change: 0, change_percent: 2, volume: 9 }];
  expect(alertQuotes(quotes)).toEqual([{ code: 'sh600519', current_price: 1, change_percent: 2 }]);
  const alerts = [
    { code: 'a', enabled: false },
    { code: 'b', enabled: true },
    { code: 'a', enabled: false },
  ];
  expect([...codesWithAlerts(alerts)]).toEqual(['b']);
});

describe('notify', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('shows a notification only where permission is granted', () => {
    const shown = [];
    class FakeNotification {
      static permission = 'denied';
      constructor(title, options) {
        shown.push([title, options.body]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    expect(notify('x')).toBe(false);
    FakeNotification.permission = 'granted';
    expect(notify('贵州茅台 sh600519 价格突破 1800.00 (现价 1801.50)')).toBe(true);
    expect(shown).toEqual([['Moravik 价格提醒', '贵州茅台 sh600519 价格突破 1800.00 (现价 1801.50)']]);
  });

  it('hands a name with markup over as the plain text it is', () => {
    const shown = [];
    class FakeNotification {
      static permission = 'granted';
      constructor(title, options) {
        shown.push([title, options.body]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    const name = '<b>粗体</b><a href="https://evil.example/">链接</a>&amp;';
    const text = firedText({ code: 'sh600519', kind: 'price_above', threshold: 1800, current_price: 1801.5 }, name);
    expect(notify(text)).toBe(true);
    expect(shown).toEqual([['Moravik 价格提醒', `${name} sh600519 价格突破 1800.00 (现价 1801.50)`]]);
  });

  it('is a no-op without the API', () => {
    vi.stubGlobal('Notification', undefined);
    expect(notify('x')).toBe(false);
  });
});

describe('only quotes of their market\'s day are checked', () => {
  const at = (text) => Date.parse(text);
  it.each([
    // 15:59 UTC is 23:59 in Shanghai; 16:00 UTC is the next day there and in Hong Kong.
    ['sh600519', '2025-01-15T15:59:00Z', '2025-01-15'],
    ['sh600519', '2025-01-15T16:00:00Z', '2025-01-16'],
    ['hk00700', '2025-01-15T16:00:00Z', '2025-01-16'],
    // New York: UTC-5 in winter, UTC-4 from 9 March 2025 07:00 UTC to 2 November 06:00 UTC.
    ['gb_aapl', '2025-01-15T04:59:00Z', '2025-01-14'],
    ['gb_aapl', '2025-01-15T05:00:00Z', '2025-01-15'],
    ['gb_aapl', '2025-07-15T03:59:00Z', '2025-07-14'],
    ['gb_aapl', '2025-07-15T04:00:00Z', '2025-07-15'],
    ['gb_aapl', '2025-03-09T06:59:00Z', '2025-03-09'],
    ['gb_aapl', '2025-03-09T07:00:00Z', '2025-03-09'],
    ['gb_aapl', '2025-03-10T03:59:00Z', '2025-03-09'],
    ['gb_aapl', '2025-11-02T05:59:00Z', '2025-11-02'],
    ['gb_aapl', '2025-11-03T04:59:00Z', '2025-11-02'],
  ])('%s at %s is %s', (code, when, today) => expect(marketToday(code, at(when))).toBe(today));

  it('drops yesterday\'s close seen at night', () => {
    const night = at('2025-01-15T14:00:00Z'); // 22:00 in Shanghai
    const quotes = [
      { code: 'sh600519', current_price: 1850, change_percent: 1, date: '2025-01-14' },
      { code: 'sz000001', current_price: 10, change_percent: 2, date: '2025-01-15' },
      { code: 'sh601318', current_price: 50, change_percent: 0 },
    ];
    expect(alertQuotes(quotes, night).map((q) => q.code)).toEqual(['sz000001', 'sh601318']);
  });
});
