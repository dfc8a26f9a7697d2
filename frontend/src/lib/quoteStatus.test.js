import { describe, expect, test } from 'vitest';
import { newestQuoteTime, splitFailure, staleText } from './quoteStatus.js';

describe('splitFailure', () => {
  test.each([
    [
      '网络错误: 无法连接行情服务器 · 详情: Couldn\'t connect to server (Failed to connect · 详情: x)',
      '网络错误: 无法连接行情服务器',
      "Couldn't connect to server (Failed to connect · 详情: x)",
    ],
    ['网络错误: 行情数据格式无法识别', '网络错误: 行情数据格式无法识别', ''],
    ['网络错误: 请求失败 · 详情: ', '网络错误: 请求失败', ''],
    // Only the exact separator splits: a plain middle dot or another colon does not.
    ['网络错误: 读取失败 ·详情: x', '网络错误: 读取失败 ·详情: x', ''],
  ])('%s', (text, headline, details) => {
    expect(splitFailure(text)).toEqual({ headline, details });
  });
});

describe('newestQuoteTime', () => {
  test('the newest date and time wins, across a change of day; quotes without both are left out', () => {
    const quotes = [
      { code: 'a', date: '2024-12-13', time: '15:00:03' },
      { code: 'b', date: '2024-12-15', time: '09:31:00' },
      { code: 'c', date: '2024-12-15', time: '09:30:59' },
      { code: 'd', date: '', time: '' },
      { code: 'e', date: '2024-12-16' },
      null,
    ];
    expect(newestQuoteTime(quotes)).toBe('12-15 09:31:00');
    expect(newestQuoteTime(new Map(quotes.filter(Boolean).map((q) => [q.code, q])).values())).toBe(
      '12-15 09:31:00',
    );
  });

  test('no dated quote gives null', () => {
    expect(newestQuoteTime([])).toBeNull();
    expect(newestQuoteTime([{ code: 'x', date: '', time: '' }])).toBeNull();
  });
});

test('the stale line names the Shanghai clock time of the prices shown', () => {
  expect(staleText(Date.parse('2024-12-15T07:00:03Z'))).toBe('行情更新失败，显示的是 15:00:03 的价格');
  expect(staleText(null)).toBe('行情更新失败');
});
