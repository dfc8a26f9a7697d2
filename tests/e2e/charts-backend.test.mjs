// The chart commands through the browser carrier against the stand-in of the chart
// service, in a network namespace of the file's own: every period and adjustment, the
// intraday minutes, the order book in the quotes, and the failures the page must show.
// Needs root (ip netns).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { openApp } from './support.mjs';

const standIn = quoteStandIn('moravik-charts');
const { skip } = standIn;

test('K-lines, minutes and the order book come from the stand-ins', { skip }, async () => {
  standIn.send('date 2024-12-13');
  standIn.send('chart ok');
  await standIn.stats();
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs });
  try {
    const { page } = app;
    await page.waitForFunction(() => sessionStorage.getItem('moravik.token'));
    const kline = (args) => pageInvoke(page, 'fetch_kline', { code: 'sh600519', ...args });

    const days = await kline({ period: 'day', adjust: 'qfq', count: 640 });
    assert.equal(days.length, 640);
    assert.deepEqual(Object.keys(days[0]), ['date', 'open', 'high', 'low', 'close', 'volume']);
    assert.equal(days.at(-1).date, '2024-12-13');
    assert.equal(days.at(-1).close, 1520.5);  // the quote's price
    assert.ok(days.every((d, i) => i === 0 || days[i - 1].date < d.date), 'oldest first');
    assert.ok(days.every((d) => d.low <= Math.min(d.open, d.close) && d.high >= Math.max(d.open, d.close)));

    const plain = await kline({ period: 'day', adjust: 'none', count: 640 });
    assert.ok(plain[0].close > days[0].close, 'unadjusted prices stand above before a dividend');
    const weeks = await kline({ period: 'week', adjust: 'qfq', count: 60 });
    const months = await kline({ period: 'month', adjust: 'qfq', count: 640 });
    assert.equal(weeks.length, 60);
    assert.ok(months.length > 25 && months.length < 35);
    assert.equal(months.at(-1).close, 1520.5);
    const index = await pageInvoke(page, 'fetch_kline', { code: 'sh000001', period: 'day', adjust: 'qfq', count: 5 });
    assert.equal(index.length, 5);

    const minutes = await pageInvoke(page, 'fetch_minutes', { code: 'sh600519' });
    assert.equal(minutes.date, '2024-12-13');
    assert.equal(minutes.prev_close, 1500);
    assert.equal(minutes.points.length, 242);
    assert.deepEqual([minutes.points[0].time, minutes.points[120].time, minutes.points[121].time,
      minutes.points.at(-1).time], ['09:30', '11:30', '13:00', '15:00']);
    assert.ok(minutes.points.every((p) => p.volume >= 0 && p.avg_price > 0));

    const [quote] = await pageInvoke(page, 'fetch_quotes', { codes: ['sh600519'] });
    assert.equal(quote.bids.length, 5);
    assert.equal(quote.asks.length, 5);
    assert.deepEqual(quote.bids[0], { price: 1520.5, volume: 300 + 100 * 8 });
    assert.equal(quote.asks[0].price, 1520.51);
    assert.ok(Object.keys(quote).indexOf('status') < Object.keys(quote).indexOf('bids'));

    const requests = standIn.requests.filter((line) => line.includes('/appstock/'));
    assert.ok(requests.includes('GET /appstock/app/fqkline/get?param=sh600519,day,,,640,qfq referer='), requests);
    assert.ok(requests.includes('GET /appstock/app/minute/query?code=sh600519 referer='), requests);
  } finally {
    await app.close();
  }
});

test('a failing chart service gives the Chinese texts, and nothing of it is kept', { skip }, async () => {
  standIn.send('date 2024-12-16');
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs });
  try {
    const { page } = app;
    await page.waitForFunction(() => sessionStorage.getItem('moravik.token'));
    const minutes = () => pageInvoke(page, 'fetch_minutes', { code: 'sz000001' });
    for (const [mode, text] of [
      ['drop', /^网络错误: /],
      ['503', /^网络错误: 行情服务器返回错误 \(HTTP 503\)$/],
      ['refuse', /^网络错误: 行情服务器返回错误 \(代码 -1\)$/],
      ['empty', /^网络错误: 暂无分时数据$/],
    ]) {
      standIn.send(`chart ${mode}`);
      await standIn.stats();
      const answer = await minutes();
      assert.match(String(answer), text, mode);
    }
    standIn.send('chart noqt');
    await standIn.stats();
    assert.equal((await minutes()).prev_close, null);
    standIn.send('chart ok');
  } finally {
    await app.close();
  }
});
