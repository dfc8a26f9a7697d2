// Automatic quote refresh against the quote stand-in, with the browser's clock set to
// chosen Shanghai times: every interval while the market is open, nothing outside the
// sessions, on a holiday or while the page is hidden, and never two fetches at once.
// Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { quoteStandIn } from './quote-namespace.mjs';
import { openApp, pageInvoke, screenshot, setUpWithSettings, showPage, sleep } from './support.mjs';

const quotes = quoteStandIn('moravik-market');
const { skip } = quotes;

const sh = (text) => new Date(`${text}+08:00`);

test('refresh during trading hours only, one fetch at a time, none while hidden', { skip }, async () => {
  quotes.send('date 2025-01-15');
  quotes.send('delay 0');
  const app = await openApp(quotes.browser, { backendPrefix: quotes.inNs, clock: sh('2025-01-15T09:58:00') });
  const { page } = app;
  const status = page.locator('.market-status');
  const updated = page.locator('.updated-at');
  const requests = () => quotes.requests.length;
  // Until no fetch runs: the button is enabled again once every fetch the page started
  // (and any it queued behind one) has its answer. The stand-in writes a request's line
  // before answering it, so the lines of every request so far come before the answer
  // to `stats`.
  const settled = async () => {
    await page.waitForFunction(() => !document.querySelector('.button-refresh')?.disabled);
    await quotes.stats();
  };
  // Moves the page's clock; a timer that fired starts its fetch at once, before the
  // clock's call returns, so waiting for it to end counts it.
  const runFor = async (ms) => {
    await page.clock.runFor(ms);
    await settled();
  };
  const nextRequest = async (before) => {
    for (let i = 0; i < 100 && requests() === before; i += 1) await sleep(100);
    await settled();
  };
  try {
    // Saved before the main view reads them: the idle lock would end the test at the
    // first jump of the clock.
    await page.getByText('设置主密码以保护数据').waitFor();
    await setUpWithSettings(page, { auto_lock_minutes: 0, refresh_interval: 10 });
    await pageInvoke(page, 'create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    // The dashboard asks for quotes of its own; its answer comes before the count starts.
    const dashboardQuotes = page.waitForResponse('**/invoke/fetch_quotes');
    await showPage(page, 'dashboard');
    await dashboardQuotes;
    await showPage(page, 'stocks');
    await updated.waitFor();
    // The jump may fire the timer that was due on the way; counting starts after it.
    await page.clock.pauseAt(sh('2025-01-15T10:00:00'));
    await settled();

    // Wednesday 10:00: every 10 seconds.
    let seen = requests();
    for (let i = 1; i <= 3; i += 1) {
      await runFor(10_000);
      await nextRequest(seen + i - 1);
      assert.equal(requests(), seen + i);
    }
    assert.equal(await status.innerText(), '交易中');
    assert.equal(await updated.innerText(), '更新于 10:00:30');
    await screenshot(page, 'watchlist-trading');

    // Lunch, after the close, and a Saturday: "休市" and no timer fetches.
    for (const when of ['2025-01-15T12:00:00', '2025-01-15T16:00:00', '2025-01-18T10:00:00']) {
      await page.clock.pauseAt(sh(when));
      await runFor(5 * 60_000);
      assert.equal(await status.innerText(), '休市', when);
      assert.equal(requests(), seen + 3, when);
    }
    // A manual refresh works whatever the hour.
    await page.getByRole('button', { name: '刷新' }).click();
    await nextRequest(seen + 3);
    assert.equal(await updated.innerText(), '更新于 10:05:00');
    seen = requests();

    // Monday: an older date before 09:30 is what the service answers early; from 09:30
    // it means a holiday, until the next day's session.
    seen = requests();
    await page.clock.pauseAt(sh('2025-01-20T09:29:50'));
    await runFor(1000);
    await nextRequest(seen);
    assert.equal(await status.innerText(), '交易中');
    await runFor(10_000);
    await nextRequest(seen + 1);
    assert.equal(await status.innerText(), '休市');
    await runFor(30 * 60_000);
    assert.equal(requests(), seen + 2);

    quotes.send('date 2025-01-21');
    seen = requests();
    await page.clock.pauseAt(sh('2025-01-21T09:15:00'));
    await runFor(1000);
    await nextRequest(seen);
    assert.equal(await status.innerText(), '交易中');
    seen = requests();

    // Hidden (a minimised window, a background tab): no timer fetches; shown again
    // after more than the interval, one fetch at once.
    const setVisibility = (state) =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await setVisibility('hidden');
    await runFor(60_000);
    assert.equal(requests(), seen);
    await setVisibility('visible');
    await nextRequest(seen);
    assert.equal(requests(), seen + 1);
    seen = requests();

    // The dashboard refreshes on the same timer, so its value and profit follow the prices.
    await showPage(page, 'dashboard');
    await nextRequest(seen);
    seen = requests();
    await runFor(10_000);
    await nextRequest(seen);
    assert.equal(requests(), seen + 1);
    seen = requests();
    await showPage(page, 'stocks');
    await nextRequest(seen);
    seen = requests();

    // A slow service: a tick and a changed list during a fetch wait for it (so the clock
    // moves here without waiting for the fetches to end).
    quotes.send('delay 2500');
    await page.clock.runFor(10_000);
    await pageInvoke(page, 'create_stock', { req: { code: 'sz000001', name: '平安银行' } });
    await page.getByRole('button', { name: '添加', exact: true }).click();
    // The name first: a code left with the name empty would ask the service for it.
    await page.getByPlaceholder('股票名称 *').fill('中国平安');
    await page.getByLabel('代码', { exact: true }).fill('sh601318');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await page.clock.runFor(10_000);
    await page.clock.runFor(10_000);
    await settled();
    const { max } = await quotes.stats();
    assert.equal(max, 1, 'two fetches ran at once');
    assert.ok(requests() >= seen + 2);
  } finally {
    quotes.send('delay 0');
    await app.close();
  }
});
