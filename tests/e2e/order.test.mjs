// The user's own order of the list: a row pinned, one moved with Alt+↓ and one dragged by
// its grip, each stored as it happens; a column sort shows another order until its third
// click, and after a reload (unlocked again) the list stands as the user left it. No quote
// service answers; the names are the entries' own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { CLOSED, PASSWORD, launchBrowser, listOrder, openApp, reopenWatchlist, screenshot, setUp, shownCodes } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Added in this order, so each goes below the last: the list starts in this order.
const STOCKS = [
  { code: 'sh600519', name: '贵州茅台' },
  { code: 'sz000001', name: '平安银行' },
  { code: 'sh601318', name: '中国平安' },
  { code: 'sz000858', name: '五粮液' },
];

const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);

// The order the backend has stored.
const storedOrder = async (server) => listOrder(await server.invoke('get_stocks'));

// Waits until the rows are drawn in `codes`' order and the backend has stored it.
async function untilOrdered(page, server, codes) {
  await page.waitForFunction(
    (expected) => [...document.querySelectorAll('.stock-row')].map((r) => r.dataset.code).join() === expected,
    codes.join(),
  );
  for (let tries = 0; tries < 50 && (await storedOrder(server)).join() !== codes.join(); tries += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(await storedOrder(server), codes);
}

test('a pinned row, a row moved with Alt+↓ and a dragged row keep their places through a reload', async () => {
  const app = await openApp(browser, { clock: CLOSED });
  const { page, server, commands } = app;
  try {
    await setUp(page);
    for (const s of STOCKS) await server.invoke('create_stock', { req: s });
    await reopenWatchlist(page);
    assert.deepEqual(await shownCodes(page), ['sh600519', 'sz000001', 'sh601318', 'sz000858']);

    // 置顶: the last row goes to the very top, marked.
    await row(page, 'sz000858').hover();
    await page.getByRole('button', { name: '置顶 sz000858' }).click();
    await untilOrdered(page, server, ['sz000858', 'sh600519', 'sz000001', 'sh601318']);
    await row(page, 'sz000858').getByRole('img', { name: '已置顶' }).waitFor();

    // Alt+↓ on a focused row: one place down, and the focus goes with it.
    await row(page, 'sh600519').focus();
    await page.keyboard.press('Alt+ArrowDown');
    await untilOrdered(page, server, ['sz000858', 'sz000001', 'sh600519', 'sh601318']);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.code), 'sh600519');
    // Not above the pinned row: the first row below it stays where it is.
    const sent = commands.filter((c) => c === 'set_stock_order').length;
    await row(page, 'sz000001').focus();
    await page.keyboard.press('Alt+ArrowUp');
    assert.deepEqual(await shownCodes(page), ['sz000858', 'sz000001', 'sh600519', 'sh601318']);
    assert.equal(commands.filter((c) => c === 'set_stock_order').length, sent);

    // The last row dragged by its grip two rows up.
    const last = row(page, 'sh601318');
    await last.hover();
    const grip = await last.locator('.row-grip').boundingBox();
    const height = (await last.boundingBox()).height;
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - height, { steps: 4 });
    await page.mouse.move(x, y - 2 * height, { steps: 4 });
    await screenshot(page, 'order-drag');
    await page.mouse.up();
    await untilOrdered(page, server, ['sz000858', 'sh601318', 'sz000001', 'sh600519']);

    // A move the backend refuses is taken back, and the notice says why.
    await page.route('**/invoke/set_stock_order', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('数据库错误: disk I/O error') }),
    );
    await row(page, 'sz000001').focus();
    await page.keyboard.press('Alt+ArrowDown');
    await page.locator('.error-toast', { hasText: '数据库错误: disk I/O error' }).waitFor();
    assert.deepEqual(await shownCodes(page), ['sz000858', 'sh601318', 'sz000001', 'sh600519']);
    await page.unroute('**/invoke/set_stock_order');

    // A column sort shows its own order and offers no moves; its third click returns to
    // the user's.
    const heading = page.locator('.sort-heading[data-sort="code"]');
    await heading.click();
    assert.deepEqual(await shownCodes(page), ['sh600519', 'sh601318', 'sz000001', 'sz000858']);
    assert.equal(await row(page, 'sh600519').locator('.row-grip.grip-off').count(), 1);
    await row(page, 'sh600519').focus();
    await page.keyboard.press('Alt+ArrowDown');
    await heading.click();
    await heading.click();
    assert.deepEqual(await shownCodes(page), ['sz000858', 'sh601318', 'sz000001', 'sh600519']);
    assert.deepEqual(await storedOrder(server), ['sz000858', 'sh601318', 'sz000001', 'sh600519']);

    await page.reload();
    await page.getByPlaceholder('主密码', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await row(page, 'sh600519').waitFor();
    assert.deepEqual(await shownCodes(page), ['sz000858', 'sh601318', 'sz000001', 'sh600519']);
    await row(page, 'sz000858').getByRole('img', { name: '已置顶' }).waitFor();
  } finally {
    await app.close();
  }
});
