import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  chooseGroup, chosenGroup, computed, groupTab, groupTabs, launchBrowser, openApp, reopenWatchlist, screenshot, setUp, sleep,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);
const cells = async (locator) => (await locator.locator(':scope > span').allInnerTexts()).slice(0, 6);

// In this sandbox the quote service is unreachable, so every fetch_quotes fails with the
// backend's own text; the notice must show exactly that text.
test('adding the first stock loads it and fetches its quote; editing fetches nothing', async () => {
  const app = await openApp(browser);
  const { page, commands } = app;
  try {
    // An empty list still asks for the indexes, on arrival and on "刷新".
    const arrival = page.waitForResponse('**/invoke/fetch_quotes');
    await setUp(page);
    await page.getByText('暂无自选股').waitFor();
    const indexes = { codes: ['sh000001', 'sz399001', 'sz399006', 'sh000300', 'sh000688', 'bj899050'] };
    assert.deepEqual(JSON.parse((await arrival).request().postData()), indexes);
    const asked = page.waitForResponse('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '刷新' }).click();
    assert.deepEqual(JSON.parse((await asked).request().postData()), indexes);
    await page.locator('.error-toast').waitFor({ state: 'hidden', timeout: 5000 });

    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByRole('heading', { name: '添加自选股' }).waitFor();
    // A click on the backdrop does nothing.
    await page.locator('.dialog-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.dialog-panel').count(), 1);

    // The new form starts at cost 0 and quantity 0.
    assert.equal(await page.getByPlaceholder('成本价').inputValue(), '0');
    assert.equal(await page.getByPlaceholder('持仓数量').inputValue(), '0');
    await page.getByLabel('代码', { exact: true }).fill('sh600519');
    // Saving without a name is refused on the page, and the dialog stays with its input.
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.error-toast', { hasText: '请输入股票代码和名称' }).waitFor();
    assert.equal(await page.getByLabel('代码', { exact: true }).inputValue(), 'sh600519');
    assert.ok(!commands.includes('create_stock'));

    await page.getByPlaceholder('股票名称 *').fill('贵州茅台');
    await page.getByPlaceholder('成本价').fill('1.005');
    const quantity = page.getByPlaceholder('持仓数量');
    await quantity.fill('');
    await quantity.pressSequentially('12.7');
    assert.equal(await quantity.inputValue(), '12');

    const created = page.waitForRequest('**/invoke/create_stock');
    const quoteAnswer = page.waitForResponse('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '保存' }).click();
    // Notes never typed into are left out of the request.
    assert.deepEqual(JSON.parse((await created).postData()), {
      req: { group_name: '自选', quantity: 12, cost_price: 1.005, code: 'sh600519', name: '贵州茅台' },
    });
    const answer = await quoteAnswer;
    assert.equal(answer.status(), 400);
    const failure = await answer.json();
    assert.match(failure, /^网络错误: 无法连接行情服务器 · 详情: /);
    assert.deepEqual(JSON.parse(answer.request().postData()), { codes: ['sh600519'] });
    // The headline shows; the network library's words go smaller beneath it.
    const [headline, details] = failure.split(' · 详情: ');
    await page.locator('.error-toast .notice-headline', { hasText: headline }).waitFor();
    assert.equal(await page.locator('.error-toast .notice-headline').innerText(), headline);
    assert.equal(await page.locator('.error-toast .notice-details').innerText(), details);
    assert.equal(await page.locator('.dialog-panel').count(), 0);

    const first = row(page, 'sh600519');
    // The code as six digits and its market; the cost of 1.005 is stored just below it.
    assert.deepEqual(await cells(first), ['600519\n沪', '贵州茅台', '--', '--', '--', '--']);
    assert.equal(await first.locator('.cell-cost').innerText(), '1.00');
    assert.equal(await computed(first.locator('.cell-change'), 'color'), 'rgb(110, 110, 115)');
    assert.equal((await app.server.invoke('get_stocks'))[0].quantity, 12);

    // Editing keeps the count, so no quote request follows.
    const before = commands.filter((c) => c === 'fetch_quotes').length;
    await first.locator('.action-edit').click();
    await page.getByRole('heading', { name: '编辑' }).waitFor();
    assert.equal(await page.getByPlaceholder('成本价').inputValue(), '1.005');
    await page.getByPlaceholder('成本价').fill('20.5');
    await page.getByPlaceholder('备注').fill('长期持有');
    const updated = page.waitForRequest('**/invoke/update_stock');
    await page.getByRole('button', { name: '保存' }).click();
    const { req } = JSON.parse((await updated).postData());
    assert.equal(req.cost_price, 20.5);
    assert.equal(req.notes, '长期持有');
    assert.equal(req.quantity, 12);
    await page.waitForFunction(() => document.querySelector('.cell-cost')?.textContent === '20.50');
    await sleep(500);
    assert.equal(commands.filter((c) => c === 'fetch_quotes').length, before);

    // "刷新" asks again and shows the failure again.
    const again = page.waitForRequest('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '刷新' }).click();
    await again;
  } finally {
    await app.close();
  }
});

test('filter by group; deleting the last of the group keeps its tab chosen', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    await server.invoke('create_stock', { req: { code: 'sh600519', name: '贵州茅台', cost_price: 0, notes: '' } });
    await server.invoke('create_stock', { req: { code: 'sz000001', name: '平安银行', group_name: '重仓', notes: '' } });
    await server.invoke('create_stock', { req: { code: 'sh601318', name: '中国平安', group_name: '观察', notes: '' } });
    // Reload the page through navigation so it loads the seeded list.
    await reopenWatchlist(page, row(page, 'sz000001'));

    // No group stored yet: the groups the entries name, in text order.
    assert.deepEqual(await groupTabs(page), ['全部', '自选', '观察', '重仓']);
    await chooseGroup(page, '重仓');
    assert.deepEqual(await page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code)), ['sz000001']);

    await row(page, 'sz000001').locator('.action-delete').click();
    await page.getByText('暂无自选股').waitFor();
    // The filter stays on the vanished group: its tab stays, chosen, without a menu, until
    // another is chosen.
    await sleep(300);
    assert.equal(await page.getByText('暂无自选股').count(), 1);
    assert.equal(await chosenGroup(page), '重仓');
    assert.equal(await groupTab(page, '重仓').getAttribute('aria-haspopup'), null);
    assert.deepEqual(await groupTabs(page), ['全部', '自选', '观察', '重仓']);
    assert.deepEqual(
      (await server.invoke('get_stocks')).map((s) => s.code),
      ['sh600519', 'sh601318'],
    );

    await chooseGroup(page, '');
    assert.deepEqual(await groupTabs(page), ['全部', '自选', '观察']);
    assert.deepEqual(await page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code)), ['sh600519', 'sh601318']);
    // A cost of 0 shows "--".
    assert.equal(await row(page, 'sh600519').locator('.cell-cost').innerText(), '--');
  } finally {
    await app.close();
  }
});

test('screenshots: populated watchlist and the dialog, light and dark', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    for (const [code, name, group_name, cost_price, quantity] of [
      ['sh600519', '贵州茅台', '自选', 1500.5, 100],
      ['sz000001', '平安银行', '重仓', 10.25, 2000],
      ['sh601318', '中国平安', '观察', 0, 0],
    ]) {
      await server.invoke('create_stock', { req: { code, name, group_name, cost_price, quantity, notes: '' } });
    }
    await reopenWatchlist(page, row(page, 'sh601318'));
    await page.locator('.error-toast').waitFor({ state: 'hidden', timeout: 5000 });
    await screenshot(page, 'watchlist-light');
    await row(page, 'sz000001').locator('.action-edit').click();
    await screenshot(page, 'dialog-edit-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'dialog-edit-dark');
    await page.getByRole('button', { name: '取消' }).click();
    await screenshot(page, 'watchlist-dark');
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await screenshot(page, 'dialog-add-dark');
  } finally {
    await app.close();
  }
});
