import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  CLOSED, PASSWORD, computed, launchBrowser, openApp, screenshot, setUp, setUpWithoutQuotes, showPage, sleep,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('first start: set-up form, its refusals, then the watchlist', async () => {
  const app = await openApp(browser);
  const { page, commands } = app;
  try {
    await page.getByText('设置主密码以保护数据').waitFor();
    await screenshot(page, 'setup');
    const password = page.getByPlaceholder('主密码', { exact: true });
    const confirmation = page.getByPlaceholder('确认密码');
    const create = page.getByRole('button', { name: '创建密码' });

    // An empty password is said under its field; nothing is sent.
    const note = page.locator('.lock-field-note');
    await create.click();
    assert.equal(await note.innerText(), '请输入主密码');
    assert.equal(await page.locator('.error-toast').count(), 0);
    // The statement that a forgotten password loses the data.
    await page.getByText('忘记主密码，加密的数据将无法恢复').waitFor();

    // The show/hide control unmasks both fields at once.
    assert.equal(await password.getAttribute('type'), 'password');
    await page.locator('.lock-toggle').click();
    assert.equal(await password.getAttribute('type'), 'text');
    assert.equal(await confirmation.getAttribute('type'), 'text');
    await page.locator('.lock-toggle').click();
    assert.equal(await confirmation.getAttribute('type'), 'password');

    // A weak password is warned about, not refused.
    const warning = page.locator('.lock-field-warning');
    for (const weak of ['short', 'aaaaaaaaaaaa']) {
      await password.fill(weak);
      await warning.filter({ hasText: '密码较弱' }).waitFor();
    }

    // Empty confirmation, then a different one: refused under the confirmation, nothing sent.
    await password.fill(PASSWORD);
    assert.equal(await warning.count(), 0);
    await create.click();
    assert.equal(await note.innerText(), '请再次输入密码');
    await confirmation.fill(`${PASSWORD}x`);
    await create.click();
    assert.equal(await note.innerText(), '两次密码不一致');
    assert.equal(await page.locator('#lock-confirm-note').count(), 1);
    assert.deepEqual(commands, ['check_has_master_password']);

    // In set-up, Enter in the password field does nothing; Enter in the confirmation submits.
    await confirmation.fill(PASSWORD);
    await password.press('Enter');
    await sleep(300);
    assert.deepEqual(commands, ['check_has_master_password']);
    await confirmation.press('Enter');
    await page.locator('.main-view').waitFor();
    await page.getByRole('heading', { name: '自选股' }).waitFor();
    assert.equal(await page.locator('.nav-item.active').textContent(), '自选股');
    assert.deepEqual(commands.slice(0, 2), ['check_has_master_password', 'setup_master_password']);
    assert.equal(await app.server.invoke('check_has_master_password'), true);
  } finally {
    await app.close();
  }
});

test('lock and unlock: wrong password notice, kept input, last page returns', async () => {
  // The page's own clock, so that the notice's 3 s are counted exactly.
  const app = await openApp(browser, { clock: CLOSED });
  const { page } = app;
  try {
    await setUpWithoutQuotes(page);
    await showPage(page, 'settings');
    await page.getByRole('heading', { name: '设置' }).waitFor();
    await page.locator('.nav-lock').click();
    await page.getByText('输入主密码解锁').waitFor();
    assert.equal(await app.server.invoke('is_unlocked'), false);

    const password = page.getByPlaceholder('主密码', { exact: true });
    const note = page.locator('.lock-field-note');
    // Locked by the button: the screen says so.
    assert.equal(await page.locator('.lock-reason').innerText(), '已锁定');
    assert.equal(await password.inputValue(), '', 'the unlock form starts empty');
    // Each wrong password is said under the field, again and for as long as it stands,
    // the text selected for typing over.
    const selection = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return [el.placeholder, el.selectionStart, el.selectionEnd, el.value.length];
      });
    await password.fill('wrong password');
    for (let attempt = 0; attempt < 2; attempt += 1) {
      const refused = page.waitForResponse('**/invoke/unlock');
      await password.press('Enter');
      await refused;
      await page.waitForFunction(() => document.querySelector('.lock-button')?.disabled === false);
      await note.filter({ hasText: '主密码错误' }).waitFor();
      assert.equal(await password.inputValue(), 'wrong password');
      assert.deepEqual(await selection(), ['主密码', 0, 14, 14]);
    }
    await page.clock.runFor(5000);
    assert.equal(await note.innerText(), '主密码错误', 'the message stays');
    assert.equal(await page.locator('.error-toast').count(), 0);
    assert.equal(await page.getByText('输入主密码解锁').count(), 1);
    await screenshot(page, 'unlock-error');

    await password.fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByRole('heading', { name: '设置' }).waitFor();
    assert.equal(await page.locator('.nav-item.active').textContent(), '设置');
  } finally {
    await app.close();
  }
});

test('the theme follows the system appearance', async () => {
  const app = await openApp(browser, { colorScheme: 'dark' });
  const { page } = app;
  try {
    await setUp(page);
    const body = page.locator('body');
    const sidebar = page.locator('.sidebar');
    assert.equal(await computed(body, 'backgroundColor'), 'rgb(28, 28, 30)');
    assert.equal(await computed(body, 'color'), 'rgb(245, 245, 247)');
    assert.equal(await computed(sidebar, 'backgroundColor'), 'rgb(44, 44, 46)');
    assert.equal(await computed(page.locator('.nav-item.active'), 'backgroundColor'), 'rgb(255, 69, 58)');
    await screenshot(page, 'main-dark');

    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await computed(body, 'backgroundColor'), 'rgb(255, 255, 255)');
    assert.equal(await computed(sidebar, 'backgroundColor'), 'rgb(245, 245, 247)');
    assert.equal(await computed(page.locator('.nav-item.active'), 'backgroundColor'), 'rgb(255, 59, 48)');
    await screenshot(page, 'main-light');
  } finally {
    await app.close();
  }
});
