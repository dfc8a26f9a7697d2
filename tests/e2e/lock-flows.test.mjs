// The lock flows that act by themselves: the page's idle lock, a locked answer from any
// command, the desktop window's lock signal, the wipe that asks first and the way out
// for a forgotten password. Time runs on playwright's clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openApp, pageExportName, PASSWORD, screenshot, setUp, showPage, sleep } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MINUTE = 60 * 1000;
// Saturday: no quote timer runs, so nothing but the lock flows uses the clock.
const SATURDAY = new Date('2025-01-18T10:00:00+08:00');

const unlockScreen = (page) => page.getByText('输入主密码解锁');

async function unlockWith(page, password = PASSWORD) {
  await page.getByPlaceholder('主密码', { exact: true }).fill(password);
  await page.getByPlaceholder('主密码', { exact: true }).press('Enter');
  await page.locator('.main-view').waitFor();
}

test('idle lock after N minutes without input; input restarts the count; the page comes back', async () => {
  const app = await openApp(browser, { clock: SATURDAY });
  const { page, server } = app;
  try {
    await setUp(page);
    await server.invoke('save_settings', { settings: { auto_lock_minutes: 2, refresh_interval: 30 } });
    // The count starts anew with the settings read when the main view shows.
    await showPage(page, 'settings');
    await page.getByRole('heading', { name: '设置' }).waitFor();
    await page.locator('.nav-lock').click();
    await unlockWith(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    // With the clock paused, the page's effects (which wait for a frame) need it to move;
    // then the settings answer has to arrive before the count is known.
    await page.clock.runFor(500);
    await sleep(500);
    await page.mouse.move(280, 180);

    await page.clock.runFor(1.5 * MINUTE);
    await page.mouse.move(300, 200);
    await page.mouse.move(320, 220);
    await page.clock.runFor(1.5 * MINUTE);
    assert.equal(await page.locator('.main-view').count(), 1, 'pointer input restarted the count');
    await page.keyboard.press('Shift');
    await page.clock.runFor(2 * MINUTE - 1000);
    assert.equal(await page.locator('.main-view').count(), 1, 'a key restarted the count');
    await page.clock.runFor(2000);
    await unlockScreen(page).waitFor();
    assert.equal(await page.locator('.lock-reason').innerText(), '已自动锁定（闲置 2 分钟）');
    assert.equal(await server.invoke('is_unlocked'), false, 'the page locked the backend too');

    await unlockWith(page);
    await page.getByRole('heading', { name: '设置' }).waitFor();
    await page.clock.runFor(500);
    await page.waitForFunction(() => document.querySelector('input[name="auto_lock_minutes"]')?.value === '2');

    // Saved on the settings page, a new count applies at once; below 1 means never.
    await page.locator('input[name="auto_lock_minutes"]').fill('1');
    await page.getByRole('button', { name: '保存设置' }).click();
    await page.getByRole('button', { name: '已保存 ✓' }).waitFor();
    await page.clock.runFor(MINUTE + 1000);
    await unlockScreen(page).waitFor();
    // Settings are written only while unlocked, as every other write.
    await server.invoke('unlock', { password: PASSWORD });
    await server.invoke('save_settings', { settings: { auto_lock_minutes: 0, refresh_interval: 30 } });
    // The count in force is the one read after the unlock: let the page ask (its effects
    // wait for a frame) and wait for the answer before the clock runs on (the unlock ends
    // its connection, so the read goes over a new one).
    const settingsRead = page.waitForResponse('**/invoke/get_settings');
    await unlockWith(page);
    await page.clock.runFor(500);
    await settingsRead;
    await page.clock.runFor(24 * 60 * MINUTE);
    assert.equal(await page.locator('.main-view').count(), 1);
  } finally {
    await app.close();
  }
});

test('"应用已锁定" from any command, or the window\'s lock signal, shows the unlock screen and keeps the page', async () => {
  const app = await openApp(browser, { clock: SATURDAY });
  const { page, server } = app;
  try {
    await setUp(page);
    await showPage(page, 'dashboard');
    await page.getByRole('heading', { name: '仪表盘' }).waitFor();

    // Locked behind the page's back (another tab, the backend's own count): the next
    // command that finds it locked sends the page to the unlock screen.
    await server.invoke('lock');
    await showPage(page, 'stocks');
    await unlockScreen(page).waitFor();
    // The list asks for its first quotes once its rows are drawn: the lock below waits
    // for that answer, so that what finds it locked is the add.
    const quoted = page.waitForResponse('**/invoke/fetch_quotes');
    await unlockWith(page);
    await page.getByRole('heading', { name: '自选股' }).waitFor();
    await quoted;

    await server.invoke('lock');
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByLabel('代码', { exact: true }).fill('sh600519');
    await page.getByPlaceholder('股票名称 *').fill('贵州茅台');
    await page.getByRole('button', { name: '保存', exact: true }).click();
    await unlockScreen(page).waitFor();
    await unlockWith(page);
    assert.deepEqual(await server.invoke('get_stocks'), [], 'nothing was saved while locked');

    // The desktop window locks its backend itself, then tells the page.
    await page.evaluate(() => window.dispatchEvent(new Event('moravik-locked')));
    await unlockScreen(page).waitFor();
    assert.equal(await page.locator('.lock-reason').innerText(), '屏幕锁定时已自动锁定');
    await unlockWith(page);
    await page.getByRole('heading', { name: '自选股' }).waitFor();
  } finally {
    await app.close();
  }
});

test('the wipe asks first: cancel, backdrop and a wrong word keep everything; "清除" wipes', async () => {
  const app = await openApp(browser, { clock: SATURDAY });
  const { page, server } = app;
  try {
    await setUp(page);
    for (const code of ['sh600519', 'sz000001']) {
      await server.invoke('create_stock', { req: { code, name: code } });
    }
    await server.invoke('save_settings', { settings: { auto_lock_minutes: 9, refresh_interval: 45 } });
    await showPage(page, 'settings');
    const wipe = page.getByRole('button', { name: '清除所有数据' });
    const dialog = page.getByRole('alertdialog');
    const word = dialog.getByRole('textbox');
    const confirm = dialog.getByRole('button', { name: '永久清除' });

    await wipe.click();
    await dialog.getByText('将永久删除 2 只自选股、设置和主密码，无法恢复').waitFor();
    await screenshot(page, 'wipe-dialog-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'wipe-dialog-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await dialog.getByRole('button', { name: '取消' }).click();
    assert.equal(await dialog.count(), 0);

    // A click on the backdrop does nothing, as in every other dialog; Escape closes it.
    await wipe.click();
    await page.locator('.dialog-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await dialog.count(), 1);
    await word.press('Escape');
    assert.equal(await dialog.count(), 0);

    // The export offered in the dialog is the full one.
    await wipe.click();
    const downloaded = page.waitForEvent('download');
    await dialog.getByRole('button', { name: '导出数据' }).click();
    assert.equal((await downloaded).suggestedFilename(), await pageExportName(page, 'json'));

    for (const wrong of ['清', '清除 ', '清楚', 'yes']) {
      await word.fill(wrong);
      assert.equal(await confirm.isDisabled(), true, wrong);
      await word.press('Enter');
    }
    await sleep(300);
    assert.equal((await server.invoke('get_stocks')).length, 2);
    assert.equal(await server.invoke('check_has_master_password'), true);
    assert.deepEqual(await server.invoke('get_settings'), {
      auto_lock_minutes: 9, refresh_interval: 45, rise_color: 'red', watchlist_columns: '',
    });

    await word.fill('清除');
    await confirm.click();
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.equal(await server.invoke('check_has_master_password'), false);
    assert.deepEqual(await server.invoke('get_settings'), {
      auto_lock_minutes: 5, refresh_interval: 30, rise_color: 'red', watchlist_columns: '',
    });
  } finally {
    await app.close();
  }
});

test('a forgotten password: "忘记密码？" explains, asks for the word, and starts again', async () => {
  const app = await openApp(browser, { clock: SATURDAY });
  const { page, server } = app;
  try {
    await setUp(page);
    await server.invoke('create_stock', { req: { code: 'sh600519', name: '贵州茅台' } });
    await page.locator('.nav-lock').click();
    await unlockScreen(page).waitFor();

    await page.getByRole('button', { name: '忘记密码？' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('没有主密码就无法解密', { exact: false }).waitFor();
    await dialog.getByText('将永久删除所有自选股、设置和主密码，无法恢复').waitFor();
    await screenshot(page, 'forgotten-password');
    assert.equal(await dialog.getByRole('button', { name: '导出数据' }).count(), 0, 'nothing to export while locked');
    await dialog.getByRole('button', { name: '取消' }).click();
    assert.equal(await dialog.count(), 0);

    await page.getByRole('button', { name: '忘记密码？' }).click();
    await dialog.getByRole('textbox').fill('删除');
    assert.equal(await dialog.getByRole('button', { name: '永久清除' }).isDisabled(), true);
    await dialog.getByRole('textbox').fill('清除');
    await dialog.getByRole('button', { name: '永久清除' }).click();
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.equal(await server.invoke('check_has_master_password'), false);
    await setUp(page, 'a new password');
    assert.deepEqual(await server.invoke('get_stocks'), []);
  } finally {
    await app.close();
  }
});
