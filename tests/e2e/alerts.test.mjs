// Price alerts on the page, against the quote stand-in in a network namespace of the
// file's own, its prices changed between refreshes: a notice and a notification once per
// crossing, through manual and automatic refreshes alike. The page's Notification is a
// recording stand-in, as a headless browser shows no notifications. Needs root (ip netns).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { COUNT_ANSWERS, answersRead, openApp, screenshot, setUp, setUpWithSettings, showPage, sleep, untilAnswersRead } from './support.mjs';

const standIn = quoteStandIn('moravik-alerts');
const { skip } = standIn;

const sh = (text) => new Date(`${text}+08:00`);

// Records every notification shown and every permission request; `answer` is what the
// user says when asked.
const recordingNotification = (answer) => `
  window.shown = [];
  window.asked = 0;
  window.Notification = class {
    static permission = 'default';
    static requestPermission() {
      window.asked += 1;
      window.Notification.permission = ${JSON.stringify(answer)};
      return Promise.resolve(window.Notification.permission);
    }
    constructor(title, options) {
      window.shown.push([title, options?.body]);
    }
  };`;

// A price from the stand-in's next answer on; the stats round trip makes sure it has read
// the line before the page asks.
async function setPrice(code, price) {
  standIn.send(`price ${code} ${price}`);
  await standIn.stats();
}

async function addAlert(page, code, kindLabel, threshold) {
  await page.getByRole('button', { name: `提醒 ${code}` }).click();
  const dialog = page.locator('.alert-dialog');
  await dialog.locator('select[name="kind"]').selectOption({ label: kindLabel });
  await dialog.locator('input[name="threshold"]').fill(String(threshold));
  await dialog.getByRole('button', { name: '添加', exact: true }).click();
  await dialog.locator('.alert-item').first().waitFor();
  return dialog;
}

test('each crossing gives one notice and one notification, manual or automatic', { skip }, async () => {
  standIn.send('date 2025-01-15');
  await setPrice('sh600519', 1520.5);
  await setPrice('sz000001', 10.2);
  const app = await openApp(standIn.browser, {
    backendPrefix: standIn.inNs,
    clock: sh('2025-01-15T09:58:00'),
    init: `${recordingNotification('granted')}\n(${COUNT_ANSWERS})();`,
  });
  const { page } = app;
  const notice = page.locator('.error-toast');
  const shown = () => page.evaluate(() => window.shown);
  const requests = () => standIn.requests.length;
  // One refresh, by the button or by the clock, and its check answered and acted on.
  const refreshed = async (start) => {
    const before = requests();
    const checks = await answersRead(page, 'check_alerts');
    await start();
    for (let i = 0; i < 100 && requests() === before; i += 1) await sleep(100);
    await untilAnswersRead(page, 'check_alerts', checks + 1);
    await page.waitForFunction(() => !document.querySelector('.button-refresh')?.disabled);
  };
  const byButton = () => refreshed(() => page.getByRole('button', { name: '刷新' }).click());
  // Ten seconds on: the notice of before has gone (3 s), and the interval is due.
  const byClock = () => refreshed(() => page.clock.runFor(10_000));
  try {
    await page.getByText('设置主密码以保护数据').waitFor();
    await setUpWithSettings(page, { auto_lock_minutes: 0, refresh_interval: 10 });
    await pageInvoke(page, 'create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    await pageInvoke(page, 'create_stock', { req: { code: 'sz000001', name: '平安银行' } });
    await showPage(page, 'dashboard');
    await page.locator('.card-value').first().waitFor();
    await showPage(page, 'stocks');
    await page.locator('.stock-row[data-code="sz000001"]').waitFor();
    // The jump may fire the timer that was due on the way: its fetch ends first. The
    // stand-in writes a request's line before answering it, so its answer to `stats`
    // comes after the lines of every request so far.
    await page.clock.pauseAt(sh('2025-01-15T10:00:00'));
    await page.waitForFunction(() => !document.querySelector('.button-refresh')?.disabled);
    await standIn.stats();

    // The first alert asks for permission, once.
    assert.equal(await page.locator('.alert-mark').count(), 0);
    let dialog = await addAlert(page, 'sh600519', '价格高于', 1800);
    assert.deepEqual(await dialog.locator('.alert-what').allInnerTexts(), ['价格高于 1800.00']);
    await screenshot(page, 'alert-dialog');
    await dialog.getByRole('button', { name: '关闭' }).click();
    dialog = await addAlert(page, 'sz000001', '涨跌幅低于', -5);
    assert.deepEqual(await dialog.locator('.alert-what').allInnerTexts(), ['涨跌幅低于 -5.00%']);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.asked), 1);
    assert.equal(await page.locator('.stock-row .alert-mark').count(), 2);

    // Below both thresholds: nothing.
    await byButton();
    assert.equal(await notice.count(), 0);

    // Up through 1800: one notice and one notification, the same text.
    await setPrice('sh600519', 1801.5);
    await byButton();
    const moutai = '贵州茅台 sh600519 价格突破 1800.00 (现价 1801.50)';
    assert.equal(await page.locator('.error-toast.alert-notice').innerText(), moutai);
    assert.deepEqual(await shown(), [['Moravik 价格提醒', moutai]]);
    await screenshot(page, 'alert-notice');

    // Still above, at the automatic refresh: nothing more.
    await byClock();
    assert.equal(await notice.count(), 0);
    assert.equal((await shown()).length, 1);

    // Back below re-arms it, quietly; up again, together with the other stock falling
    // through -5 %: both in one notice, one notification each.
    await setPrice('sh600519', 1700);
    await byClock();
    assert.equal(await notice.count(), 0);
    await setPrice('sh600519', 1805);
    await setPrice('sz000001', 9.5);
    await byClock();
    const lines = [
      '平安银行 sz000001 涨跌幅跌破 -5.00% (现涨跌幅 -9.52%)',
      '贵州茅台 sh600519 价格突破 1800.00 (现价 1805.00)',
    ];
    assert.deepEqual((await page.locator('.alert-notice').innerText()).split('\n').sort(), lines.sort());
    assert.deepEqual((await shown()).slice(1).map(([, body]) => body).sort(), lines.sort());
    await byClock();
    assert.equal(await notice.count(), 0);
    assert.equal((await shown()).length, 3);

    // The log from the header: the three firings, newest first, each marked as new until
    // the log has been seen once.
    const logButton = page.getByRole('button', { name: /^提醒记录/ });
    assert.equal(await logButton.locator('.alert-log-badge').innerText(), '3');
    const openLog = async () => {
      await logButton.click();
      const rows = page.locator('.alert-log tbody tr');
      await rows.first().waitFor();
      const texts = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(1).map((td) => td.innerText)));
      return { texts, marked: await page.locator('.alert-log .alert-log-new').count() };
    };
    let log = await openLog();
    assert.equal(log.texts.length, 3);
    assert.deepEqual(log.texts[2], ['贵州茅台 sh600519', '价格高于 1800.00', '1801.50']);
    assert.deepEqual(
      log.texts.slice(0, 2).map((t) => t.join(' ')).sort(),
      ['平安银行 sz000001 涨跌幅低于 -5.00% 9.50', '贵州茅台 sh600519 价格高于 1800.00 1805.00'],
    );
    assert.equal(log.marked, 3);
    await screenshot(page, 'alert-log');
    await page.keyboard.press('Escape');
    assert.equal(await logButton.locator('.alert-log-badge').count(), 0);
    log = await openLog();
    assert.equal(log.marked, 0);
    await page.keyboard.press('Escape');

    // Switched off: the bell goes from the row, and a crossing says nothing.
    await page.getByRole('button', { name: '提醒 sh600519' }).click();
    await page.locator('.alert-dialog .alert-toggle input').uncheck();
    await page.locator('.alert-dialog .alert-item.alert-off').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.stock-row[data-code="sh600519"] .alert-mark').count(), 0);
    await setPrice('sh600519', 1700);
    await byClock();
    await setPrice('sh600519', 1810);
    await byClock();
    assert.equal(await notice.count(), 0);
    assert.equal((await shown()).length, 3);

    // Deleting the stock takes its alerts; the other stock keeps its own.
    await page.getByRole('button', { name: '删除 sz000001' }).click();
    await page.locator('.stock-row[data-code="sz000001"]').waitFor({ state: 'detached' });
    const left = await pageInvoke(page, 'get_alerts', {});
    assert.deepEqual(left.map((a) => a.code), ['sh600519']);
  } finally {
    await setPrice('sh600519', 1520.5);
    await setPrice('sz000001', 10.2);
    await app.close();
  }
});

test('with notifications refused, a fired alert still shows in the notice', { skip }, async () => {
  const app = await openApp(standIn.browser, {
    backendPrefix: standIn.inNs,
    // The evening of the quotes' own day: closed, so no automatic refresh, and the quotes
    // still of today, which alone may fire.
    clock: sh('2025-01-15T20:00:00'),
    init: recordingNotification('denied'),
  });
  standIn.send('date 2025-01-15');
  const { page } = app;
  try {
    await setUp(page);
    await pageInvoke(page, 'create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    await showPage(page, 'dashboard');
    await page.locator('.card-value').first().waitFor();
    await showPage(page, 'stocks');
    await page.locator('.stock-row[data-code="sh600519"]').waitFor();
    // A threshold the price is already past fires at the next refresh.
    const dialog = await addAlert(page, 'sh600519', '价格低于', 1600);
    await dialog.getByText('浏览器未允许通知，提醒只在页面内显示').waitFor();
    assert.match(await dialog.locator(".alert-quote").innerText(), /现价\s+1520\.50\s+\+20\.50 \(\+1\.37%\)/);
    assert.equal(await dialog.locator('.alert-fired').innerText(), '未曾提醒');
    await page.keyboard.press('Escape');
    const refresh = async () => {
      const checked = page.waitForResponse('**/invoke/check_alerts');
      await page.getByRole('button', { name: '刷新' }).click();
      return (await checked).json();
    };
    assert.equal((await refresh()).length, 1);
    await page
      .locator('.alert-notice', { hasText: '贵州茅台 sh600519 价格跌破 1600.00 (现价 1520.50)' })
      .waitFor();
    assert.equal(await page.evaluate(() => window.asked), 1);
    assert.deepEqual(await page.evaluate(() => window.shown), []);
    assert.equal((await refresh()).length, 0, 'fired once per crossing');

    // A new threshold, edited in place, arms the alert again: the next refresh fires it.
    await page.getByRole('button', { name: '提醒 sh600519' }).click();
    await dialog.locator('.alert-fired', { hasText: /^上次提醒 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/ }).waitFor();
    await dialog.getByRole('button', { name: '修改阈值 价格低于 1600.00' }).click();
    await page.keyboard.type('1550');
    await page.keyboard.press('Enter');
    await dialog.getByText('价格低于 1550.00').waitFor();
    await page.keyboard.press('Escape');
    assert.equal((await refresh()).length, 1);
  } finally {
    await app.close();
  }
});
