// A whole session without a mouse, against the quote and suggestion stand-in: set-up, two
// stocks added by pinyin through the suggestions, a stock's page opened and left, a row
// deleted and taken back, quotes refreshed with F5, locked and unlocked. Every step is a
// key press; the page counts pointer events to prove it. Needs root (ip netns); skipped
// otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { quoteStandIn } from './quote-namespace.mjs';
import { PASSWORD, focusedName, openApp, screenshot, shownCodes, sleep, tabTo } from './support.mjs';

const quotes = quoteStandIn('moravik-keys');
const { skip } = quotes;

const NAMES = { sh600519: '贵州茅台', sh600036: '招商银行' };

// Counts what a mouse or a touch would send, from before the page's own script runs.
const COUNT_POINTER = () => {
  window.pointerEvents = 0;
  for (const type of ['pointerdown', 'mousedown', 'touchstart', 'wheel']) {
    window.addEventListener(type, () => (window.pointerEvents += 1), true);
  }
};

const focusedCode = (page) => page.evaluate(() => document.activeElement?.closest('.stock-row')?.dataset.code ?? null);

// A letter typed on the list opens the add search with it; the rest of the pinyin
// narrows the suggestions; ↓ and Enter choose, Enter again saves.
async function addByPinyin(page, pinyin, code) {
  await page.keyboard.press(pinyin[0]);
  await page.getByRole('heading', { name: '添加自选股' }).waitFor();
  await page.keyboard.type(pinyin.slice(1));
  const option = page.locator('#stock-suggestions').getByRole('option');
  await option.first().waitFor();
  assert.deepEqual(await option.locator('.suggest-code').allInnerTexts(), [code]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.getByLabel('名称', { exact: true }).inputValue(), NAMES[code]);
  await page.keyboard.press('Enter');
  await page.locator('.dialog-panel').waitFor({ state: 'detached' });
  await page.locator(`.stock-row[data-code="${code}"]`).waitFor();
}

test('set-up, add by pinyin, open, move, delete, undo, refresh, lock and unlock with the keyboard alone', { skip }, async () => {
  const app = await openApp(quotes.browser, { backendPrefix: quotes.inNs, init: COUNT_POINTER });
  const { page } = app;
  try {
    // Set-up: the cursor starts in the password field; Tab passes the show/hide control.
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.equal(await focusedName(page), '主密码');
    await page.keyboard.type(PASSWORD);
    await tabTo(page, '确认密码');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByText('暂无自选股').waitFor();

    await addByPinyin(page, 'gzmt', 'sh600519');
    await addByPinyin(page, 'zsyh', 'sh600036');
    await page.waitForFunction(() => document.querySelector('.stock-row[data-code="sh600519"] .cell-price')?.textContent !== '--');
    let order = await shownCodes(page);
    assert.deepEqual([...order].sort(), ['sh600036', 'sh600519']);

    // The list is one Tab stop, its first row; ↓ goes to the next.
    await tabTo(page, `${order[0]} ${NAMES[order[0]]}`);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedCode(page), order[1]);
    await screenshot(page, 'keyboard-session-list');

    // Enter opens the stock's page; Esc comes back to its row.
    await page.keyboard.press('Enter');
    await page.locator(`.stock-page[data-code="${order[1]}"]`).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.stock-page').waitFor({ state: 'detached' });
    await page.waitForFunction((code) => document.activeElement?.dataset.code === code, order[1]);

    // Alt+↑ moves the focused row one place up in the user's own order, and the focus
    // goes with it.
    await page.keyboard.press('Alt+ArrowUp');
    order = [order[1], order[0]];
    await page.waitForFunction((first) => document.querySelector('.stock-row')?.dataset.code === first, order[0]);
    assert.deepEqual(await shownCodes(page), order);
    assert.equal(await focusedCode(page), order[0]);

    // Delete removes the focused row and offers it back; Ctrl+Z takes it back, in its place.
    const notice = page.locator('.undo-notice');
    const gone = order[0];
    await page.keyboard.press('Delete');
    await notice.getByText(`已删除 ${NAMES[gone]}`).waitFor();
    await page.locator(`.stock-row[data-code="${gone}"]`).waitFor({ state: 'detached' });
    assert.equal(await focusedCode(page), order[1], 'the focus stays in the list');
    await page.keyboard.press('Control+z');
    await page.locator(`.stock-row[data-code="${gone}"]`).waitFor();
    await notice.waitFor({ state: 'detached' });
    assert.deepEqual(await shownCodes(page), order);

    // F5 asks for quotes again and does not reload the page (which would lock it).
    await page.waitForFunction(() => !document.querySelector('.button-refresh')?.disabled);
    await quotes.stats();
    const quoteRequests = () => quotes.requests.filter((l) => l.includes('/list=')).length;
    const before = quoteRequests();
    await page.keyboard.press('F5');
    for (let i = 0; i < 50 && quoteRequests() === before; i += 1) await sleep(100);
    assert.ok(quoteRequests() > before, 'F5 asked for quotes');
    assert.equal(await page.locator('.main-view').count(), 1);

    // Lock from the sidebar, back from the list with Shift+Tab; the unlock screen says why.
    await tabTo(page, '锁定', { back: true });
    await page.keyboard.press('Enter');
    await page.getByText('输入主密码解锁').waitFor();
    assert.equal(await page.locator('.lock-reason').innerText(), '已锁定');
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === '主密码');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.locator('.main-view').waitFor();
    await page.locator(`.stock-row[data-code="${order[0]}"]`).waitFor();
    assert.deepEqual(await shownCodes(page), order, 'the moved order outlasts the lock');

    assert.equal(await page.evaluate(() => window.pointerEvents), 0, 'no pointer event reached the page');
  } finally {
    await app.close();
  }
});
