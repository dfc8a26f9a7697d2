// The whole path with the keyboard alone: set-up, adding a stock, editing, another page,
// locking and unlocking. No mouse event is sent.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { PASSWORD, focusedName, launchBrowser, openApp, screenshot, sleep, tabTo } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const FOCUS_RING = ['solid', 'rgb(0, 102, 214)'];
const ring = (page) =>
  page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return [style.outlineStyle, style.outlineColor];
  });

test('set-up, add, edit, switch page, lock and unlock with the keyboard only', async () => {
  const app = await openApp(browser);
  const { page, commands } = app;
  try {
    // Set-up: the cursor starts in the password field.
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.equal(await focusedName(page), '主密码');
    await page.keyboard.type(PASSWORD);
    // The show/hide control is a button: Space toggles it, and both fields follow.
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), '显示密码');
    assert.deepEqual(await ring(page), FOCUS_RING);
    await screenshot(page, 'keyboard-setup-toggle');
    await page.keyboard.press('Space');
    assert.equal(await page.getByPlaceholder('主密码', { exact: true }).getAttribute('type'), 'text');
    assert.equal(await focusedName(page), '隐藏密码');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByPlaceholder('确认密码').getAttribute('type'), 'password');
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), '确认密码');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '自选股' }).waitFor();

    // Escape closes the dialog and gives the focus back to "添加".
    await tabTo(page, '添加');
    assert.deepEqual(await ring(page), FOCUS_RING);
    await page.keyboard.press('Space');
    await page.getByRole('heading', { name: '添加自选股' }).waitFor();
    assert.equal(await focusedName(page), '代码、名称或拼音 (如 sh600519、gzmt)');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.dialog-panel').count(), 0);
    assert.equal(await focusedName(page), '添加');

    // Adding: the fields in order, then "保存"; Tab stays inside the dialog.
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '添加自选股' }).waitFor();
    await page.keyboard.type('sh600519');
    await page.keyboard.press('Tab');
    await page.keyboard.type('贵州茅台');
    await page.keyboard.press('Tab'); // group
    await page.keyboard.press('Tab'); // cost price
    await page.keyboard.press('Control+a');
    await page.keyboard.type('1500.5');
    await page.keyboard.press('Tab'); // quantity
    await page.keyboard.press('Control+a');
    await page.keyboard.type('100');
    await tabTo(page, '保存');
    await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), '关闭', 'Tab after the last button wraps to the first');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedName(page), '保存');
    const created = page.waitForResponse('**/invoke/create_stock');
    await page.keyboard.press('Enter');
    assert.equal((await (await created).json()).code, 'sh600519');
    await page.locator('.stock-row[data-code="sh600519"]').waitFor();
    assert.equal(await page.locator('.stock-row .cell-cost').innerText(), '1500.50');

    // The list is one Tab stop: the row; its actions come with → and ←, not with Tab.
    await tabTo(page, 'sh600519 贵州茅台');
    assert.deepEqual(await ring(page), FOCUS_RING);
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedName(page), '提醒 sh600519');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedName(page), '编辑 sh600519');
    assert.deepEqual(await ring(page), FOCUS_RING);
    await screenshot(page, 'keyboard-row-edit');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '编辑' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await focusedName(page), '编辑 sh600519');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedName(page), 'sh600519 贵州茅台');
    await page.keyboard.press('Tab');
    assert.equal(
      await page.evaluate(() => Boolean(document.activeElement?.closest('.stock-table'))),
      false,
      'one Tab from the row leaves the list',
    );

    // Sidebar items: Shift+Tab back to "仪表盘", Enter opens it.
    await tabTo(page, '仪表盘', { back: true });
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '仪表盘' }).waitFor();
    assert.equal(await page.locator('.nav-item[aria-current="page"]').innerText(), '仪表盘');

    // Lock with Space; the unlock screen takes the password at once.
    await tabTo(page, '锁定');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'keyboard-lock-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.keyboard.press('Space');
    await page.getByText('输入主密码解锁').waitFor();
    // The form takes the focus just after it is drawn: under load, a moment after its text shows.
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === '主密码');
    assert.equal(await focusedName(page), '主密码');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '仪表盘' }).waitFor();

    await sleep(200);
    // The dashboard reads the list for its cards; the watchlist read it once, before the add.
    const watched = ['setup_master_password', 'get_stocks', 'create_stock', 'get_dashboard', 'lock', 'unlock'];
    const seen = commands.filter((c) => watched.includes(c));
    assert.deepEqual(
      seen.slice(0, seen.indexOf('get_dashboard')),
      ['setup_master_password', 'get_stocks', 'create_stock'],
      'the new stock comes from the answer of create_stock, not from a reload',
    );
  } finally {
    await app.close();
  }
});
