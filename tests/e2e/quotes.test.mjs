// Live prices on the page, against the quote stand-in in a network namespace of the
// file's own (quote-namespace.mjs). Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { CLOSED, GREEN, PRIMARY, RED, SECONDARY, computed, openApp, screenshot, setUp, showPage } from './support.mjs';

const standIn = quoteStandIn('moravik-quotes');
const { skip } = standIn;

async function addThroughDialog(page, code, name) {
  await page.getByRole('button', { name: '添加' }).click();
  await page.getByPlaceholder('股票代码 * (如 sh600519)').fill(code);
  await page.getByPlaceholder('股票名称 *').fill(name);
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.dialog-panel').waitFor({ state: 'detached' });
}

test('an added stock asks for its own quote only, and nothing when its code is quoted', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page, commands } = app;
  try {
    await setUp(page);
    // An empty list still asks for the three indexes.
    await page.waitForFunction(() => document.querySelector('.index-item .index-level')?.textContent !== '--');
    assert.deepEqual(standIn.requests.map((l) => l.split(' ')[1]), ['/list=sh000001,sz399001,sz399006']);
    standIn.requests.length = 0;
    await addThroughDialog(page, 'sh600519', '贵州茅台');
    await page.waitForFunction(() => document.querySelector('.stock-row .cell-price')?.textContent === '1520.50');
    await addThroughDialog(page, 'sz000001', '平安银行');
    await page.waitForFunction(
      () => document.querySelector('.stock-row[data-code="sz000001"] .cell-price')?.textContent === '10.20',
    );
    assert.deepEqual(standIn.requests.map((l) => l.split(' ')[1]), ['/list=sh600519', '/list=sz000001']);

    // The same code again, in another group: its quote is known, so nothing is asked.
    await page.getByRole('button', { name: '添加' }).click();
    await page.getByPlaceholder('股票代码 * (如 sh600519)').fill('sh600519');
    await page.getByPlaceholder('股票名称 *').fill('茅台(观察)');
    await page.getByLabel('分组').fill('观察');
    await page.getByRole('button', { name: '保存' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 3);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(standIn.requests.length, 2);
    assert.equal(commands.filter((c) => c === 'get_stocks').length, 1, 'no reload after an add');
    // Placed where get_stocks lists it (by group, then code), with the quote already known.
    assert.deepEqual(await page.locator('.stock-row .cell-code').allInnerTexts(), ['sh600519', 'sz000001', 'sh600519']);
    assert.deepEqual(
      (await pageInvoke(page, 'get_stocks', {})).map((s) => s.group_name),
      ['自选', '自选', '观察'],
    );
    assert.equal(await page.locator('.stock-row').nth(2).locator('.cell-price').innerText(), '1520.50');
  } finally {
    await app.close();
  }
});

test('rising, falling, flat and unknown rows; a failed refresh keeps the prices', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    for (const [code, name, cost_price] of [
      ['sh600519', '茅台(自填)', 1400],
      ['sz000001', '平安银行', 11],
      ['sh601318', '中国平安', 0],
      ['sh000000', '无此股票', 1.005],
    ]) {
      await pageInvoke(page, 'create_stock', { req: { code, name, cost_price, quantity: 100, notes: '' } });
    }
    // The dashboard asks for the list's quotes for its cards; then the watchlist, afresh.
    await showPage(page, 'dashboard');
    await page.waitForFunction(() => document.querySelectorAll('.card-value')[4]?.textContent.startsWith('¥'));
    standIn.requests.length = 0;
    await showPage(page, 'stocks');
    await page.waitForFunction(() => {
      const price = document.querySelector('.stock-row[data-code="sh600519"] .cell-price');
      return price !== null && price.textContent !== '--';
    });

    // One request for all codes, in the order of the list shown.
    const shownCodes = await page.locator('.stock-row .cell-code').allInnerTexts();
    assert.equal(shownCodes.length, 4);
    const indexes = 'sh000001,sz399001,sz399006';
    assert.deepEqual(standIn.requests, [`GET /list=${shownCodes.join(',')},${indexes} referer=https://finance.sina.com.cn`]);
    const rows = [
      // code, cells shown, colour of price, change, percent
      ['sh600519', ['贵州茅台', '1520.50', '+20.50', '+1.37%', '1400.00'], [RED, RED, RED]],
      ['sz000001', ['平安银行', '10.20', '-0.30', '-2.86%', '11.00'], [GREEN, GREEN, GREEN]],
      ['sh601318', ['中国平安', '50.00', '+0.00', '+0.00%', '--'], [PRIMARY, PRIMARY, PRIMARY]],
      ['sh000000', ['无此股票', '--', '--', '--', '1.00'], [PRIMARY, SECONDARY, SECONDARY]],
    ];
    const check = async () => {
      for (const [code, texts, colours] of rows) {
        const row = page.locator(`.stock-row[data-code="${code}"]`);
        const shown = (await row.locator(':scope > span').allInnerTexts()).slice(1, 6);
        assert.deepEqual(shown, texts, code);
        const got = [];
        for (const cls of ['.cell-price', '.cell-change', '.cell-percent']) got.push(await computed(row.locator(cls), 'color'));
        assert.deepEqual(got, colours, code);
      }
    };
    await check();
    await screenshot(page, 'watchlist-quotes-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'watchlist-quotes-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // With the service gone, "刷新" reports the backend's text and the prices stay.
    standIn.send('drop 1');
    const answer = page.waitForResponse('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '刷新' }).click();
    const failure = await (await answer).json();
    assert.match(failure, /^网络错误: 请求失败 · 详情: /);
    await page.locator('.error-toast', { hasText: failure }).waitFor();
    await check();
  } finally {
    standIn.send('drop 0');
    await app.close();
  }
});
