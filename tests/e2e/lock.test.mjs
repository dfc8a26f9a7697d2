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
    const password = page.getByPlaceholder('主密码');
    const confirmation = page.getByPlaceholder('确认密码');
    const create = page.getByRole('button', { name: '创建密码' });

    // An empty password does nothing and shows nothing.
    await create.click();
    await sleep(300);
    assert.equal(await page.locator('.error-toast').count(), 0);

    // The show/hide control unmasks both fields at once.
    assert.equal(await password.getAttribute('type'), 'password');
    await page.locator('.lock-toggle').click();
    assert.equal(await password.getAttribute('type'), 'text');
    assert.equal(await confirmation.getAttribute('type'), 'text');
    await page.locator('.lock-toggle').click();
    assert.equal(await confirmation.getAttribute('type'), 'password');

    // Empty confirmation, then a different one: refused on the page, nothing sent.
    await password.fill(PASSWORD);
    await create.click();
    await page.locator('.error-toast', { hasText: '两次密码不一致' }).waitFor();
    await confirmation.fill(`${PASSWORD}x`);
    await create.click();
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

    const password = page.getByPlaceholder('主密码');
    const toast = page.locator('.error-toast');
    assert.equal(await password.inputValue(), '', 'the unlock form starts empty');
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await password.fill('wrong password');
    await password.press('Enter');
    await toast.filter({ hasText: '主密码错误' }).waitFor();
    assert.equal(await password.inputValue(), 'wrong password');
    assert.equal(await page.getByText('输入主密码解锁').count(), 1);
    await screenshot(page, 'unlock-error');

    // A second message 2 s later does not extend the first one's 3 s.
    await page.clock.runFor(2000);
    // The button is disabled until the page has shown the answer's notice.
    await page.getByRole('button', { name: '解锁' }).click();
    await page.waitForFunction(() => document.querySelector('.lock-button')?.disabled === false);
    await page.clock.runFor(999);
    assert.equal(await toast.filter({ hasText: '主密码错误' }).isVisible(), true, 'the notice lasts 3 s');
    await page.clock.runFor(1);
    await toast.waitFor({ state: 'hidden' });
    await page.clock.resume();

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
