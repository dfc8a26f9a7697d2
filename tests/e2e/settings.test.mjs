import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import {
  CLOSED, COUNT_ANSWERS, PASSWORD, answersRead, launchBrowser, openApp, pageExportName, screenshot, setUp,
  setUpWithoutQuotes, showPage, untilAnswersRead,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The first row of cards; the second needs quotes (portfolio.test.mjs).
const cardValues = async (page) => (await page.locator('.card-value').allInnerTexts()).slice(0, 4);
const overviewRows = async (page) =>
  Promise.all(
    (await page.locator('.overview-row').all()).map((r) => r.locator('span').allInnerTexts()),
  );

// The list's settings, which the settings form leaves as they are.
const LIST_DEFAULTS = { rise_color: 'red', watchlist_columns: '' };

test('dashboard: empty watchlist, then two groups in the order received', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    await showPage(page, 'dashboard');
    await page.getByText('暂无数据').waitFor();
    assert.deepEqual(await cardValues(page), ['0', '0', '¥0.00', '0']);
    assert.deepEqual(await page.locator('.card-label').allInnerTexts(), ['自选股数', '分组数', '总成本', '持仓', '总市值', '浮动盈亏', '今日盈亏']);
    await screenshot(page, 'dashboard-empty-light');

    for (const req of [
      { code: 'sz000001', name: '平安银行', group_name: '重仓', cost_price: 10.5, quantity: 200 },
      { code: 'sh600519', name: '贵州茅台', cost_price: 1500, quantity: 100 },
      { code: 'sh601318', name: '中国平安', cost_price: 2.5, quantity: 2 },
    ]) {
      await server.invoke('create_stock', { req: { notes: '', ...req } });
    }
    // Every visit loads afresh.
    await showPage(page, 'stocks');
    await showPage(page, 'dashboard');
    await page.locator('.overview-row').first().waitFor();
    assert.deepEqual(await cardValues(page), ['3', '2', '¥152105.00', '3']);
    // Groups come ordered by name from the backend: "自选" sorts before "重仓".
    assert.deepEqual(await overviewRows(page), [
      // No quotes here (the service is out of reach): value and profit show "--".
      ['自选', '2 只', '成本 ¥150005.00', '市值 --', '盈亏 --', '今日 --', '--'],
      ['重仓', '1 只', '成本 ¥2100.00', '市值 --', '盈亏 --', '今日 --', '--'],
    ]);
    await screenshot(page, 'dashboard-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'dashboard-dark');
  } finally {
    await app.close();
  }
});

test('dashboard: a failed load shows the error and 重试, which loads it again', async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    await setUpWithoutQuotes(page);
    // The connection drops while the dashboard loads.
    await page.route('**/invoke/get_dashboard', (route) => route.abort('connectionreset'));
    await showPage(page, 'dashboard');
    await page.locator('.error-toast', { hasText: '无法连接后端' }).waitFor();
    const retry = page.getByRole('button', { name: '重试' });
    await retry.waitFor();
    assert.equal(await page.getByText('加载中...').count(), 0);
    await screenshot(page, 'dashboard-failed-light');

    await page.unroute('**/invoke/get_dashboard');
    await retry.click();
    await page.getByRole('heading', { name: '仪表盘' }).waitFor();
    assert.deepEqual(await cardValues(page), ['0', '0', '¥0.00', '0']);
  } finally {
    await app.close();
  }
});

test('settings: typing is kept as typed, checked on save, fallbacks applied then; saved label timing', async () => {
  // The page's own clock, so that the label's 2 s are counted exactly.
  const app = await openApp(browser, { clock: CLOSED, init: COUNT_ANSWERS });
  const { page, server } = app;
  try {
    await setUp(page);
    await showPage(page, 'settings');
    const autoLock = page.locator('input[name="auto_lock_minutes"]');
    const refresh = page.locator('input[name="refresh_interval"]');
    await page.getByRole('heading', { name: '设置' }).waitFor();
    assert.equal(await autoLock.inputValue(), '5');
    assert.equal(await refresh.inputValue(), '30');
    assert.deepEqual(await page.locator('.setting-range').allInnerTexts(), ['1–60 分钟', '10–300 秒']);
    await screenshot(page, 'settings-light');

    // Clearing and retyping, key by key, as a user does: nothing snaps back meanwhile.
    await autoLock.press('Control+a');
    await autoLock.press('Backspace');
    assert.equal(await autoLock.inputValue(), '');
    await autoLock.pressSequentially('15');
    assert.equal(await autoLock.inputValue(), '15');
    await autoLock.press('Backspace');
    await autoLock.press('Backspace');
    await autoLock.pressSequentially('0');
    assert.equal(await autoLock.inputValue(), '0', 'a 0 stays until the save');

    // Out of range: refused with a message under the field, nothing stored, text kept.
    const save = page.getByRole('button', { name: /^(保存设置|已保存 ✓)$/ });
    const tries = [
      [autoLock, '515', '请输入 1–60 分钟之间的整数'],
      [refresh, '3060', '请输入 10–300 秒之间的整数'],
      [refresh, '9', '请输入 10–300 秒之间的整数'],
    ];
    for (const [field, text, message] of tries) {
      const other = field === autoLock ? refresh : autoLock;
      await other.fill('');
      await field.fill(text);
      const sent = await answersRead(page, 'save_settings');
      await save.click();
      await page.locator('.setting-message', { hasText: message }).waitFor();
      assert.equal(await page.locator('.setting-message').count(), 1, text);
      assert.equal(await field.inputValue(), text);
      assert.equal(await field.getAttribute('aria-invalid'), 'true');
      assert.equal(await answersRead(page, 'save_settings'), sent, `${text} sent nothing`);
      assert.deepEqual(await server.invoke('get_settings'), { ...LIST_DEFAULTS, auto_lock_minutes: 5, refresh_interval: 30 });
      await field.fill('');
    }

    // Emptied and 0 fall back to the default on save; the fields then show it.
    await autoLock.fill('0');
    await refresh.fill('');
    await save.click();
    await page.getByText('已保存 ✓').waitFor();
    assert.equal(await page.locator('.setting-message').count(), 0);
    assert.equal(await autoLock.inputValue(), '5');
    assert.equal(await refresh.inputValue(), '30');
    await page.getByText('保存设置').waitFor();
    await autoLock.fill('60');
    await refresh.fill('10');
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const first = await answersRead(page, 'save_settings');
    await save.click();
    await untilAnswersRead(page, 'save_settings', first + 1);
    await page.getByText('已保存 ✓').waitFor();
    assert.deepEqual(await server.invoke('get_settings'), { ...LIST_DEFAULTS, auto_lock_minutes: 60, refresh_interval: 10 });

    // A second save 1 s later: the first save's timer still sets the label back at 2 s.
    await page.clock.runFor(1000);
    const saves = await answersRead(page, 'save_settings');
    await save.click();
    await untilAnswersRead(page, 'save_settings', saves + 1);
    await page.clock.runFor(999);
    assert.equal(await save.innerText(), '已保存 ✓');
    await page.clock.runFor(1);
    await page.getByText('保存设置').waitFor();
    await page.clock.resume();

    // A fresh visit shows what was stored.
    await showPage(page, 'stocks');
    await showPage(page, 'settings');
    await page.waitForFunction(() => document.querySelector('input[name="auto_lock_minutes"]')?.value === '60');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'settings-dark');
  } finally {
    await app.close();
  }
});

test('export downloads exactly the backend document; a confirmed wipe returns to set-up', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    await server.invoke('create_stock', {
      req: { code: 'sh600519', name: '贵州"茅台"\n', cost_price: 1.005, quantity: 3, notes: '备注' },
    });
    await showPage(page, 'settings');
    const downloaded = page.waitForEvent('download');
    await page.getByRole('button', { name: '导出数据' }).click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), await pageExportName(page, 'json'));
    const bytes = await readFile(await download.path(), 'utf8');
    assert.equal(bytes, await server.invoke('export_data'));
    assert.equal(JSON.parse(bytes).stocks[0].name, '贵州"茅台"\n');

    await page.getByRole('button', { name: '清除所有数据' }).click();
    await page.getByRole('alertdialog').getByRole('textbox').fill('清除');
    await page.getByRole('button', { name: '永久清除' }).click();
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.equal(await server.invoke('check_has_master_password'), false);

    // After a new set-up the settings page, shown last, comes back.
    await setUp(page, 'another password');
    await page.getByRole('heading', { name: '设置' }).waitFor();
    assert.equal(await page.locator('.nav-item.active').innerText(), '设置');
    assert.deepEqual(await server.invoke('get_stocks'), []);
  } finally {
    await app.close();
  }
});

test('settings: the master password changes, with the set-up form rules', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUpWithoutQuotes(page);
    await server.invoke('create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    await showPage(page, 'settings');
    const old = page.getByPlaceholder('当前主密码');
    const fresh = page.getByPlaceholder('新主密码', { exact: true });
    const confirm = page.getByPlaceholder('确认新主密码');
    const change = page.getByRole('button', { name: '修改主密码' });
    const toast = page.locator('.error-toast');

    // The two new ones must match: nothing is sent.
    await old.fill(PASSWORD);
    await fresh.fill('new password 1');
    await confirm.fill('new password 2');
    await change.click();
    await toast.filter({ hasText: '两次密码不一致' }).waitFor();
    await toast.waitFor({ state: 'hidden', timeout: 10000 });

    // A wrong old password is the backend's to refuse.
    await old.fill('not the password');
    await confirm.fill('new password 1');
    await change.click();
    await toast.filter({ hasText: '主密码错误' }).waitFor();

    await old.fill(PASSWORD);
    await change.click();
    await page.getByRole('button', { name: '已修改 ✓' }).waitFor();
    assert.equal(await old.inputValue(), '');

    // The new password unlocks the same data; the old one no longer does.
    await server.invoke('lock', {});
    await assert.rejects(server.invoke('unlock', { password: PASSWORD }), /主密码错误/);
    await server.invoke('unlock', { password: 'new password 1' });
    const stocks = await server.invoke('get_stocks', {});
    assert.deepEqual(stocks.map((s) => s.name), ['贵州茅台']);
  } finally {
    await app.close();
  }
});
