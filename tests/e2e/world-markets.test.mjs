// An A-share, a Hong Kong stock, a US stock and an open-end fund in one list, against the
// quote stand-in (quote-namespace.mjs): one request for all, each row in its market's
// currency, one total per currency, sorting across markets, the index strip's extra
// indexes and the add dialog's market choice. Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { CLOSED, openApp, setUp, showPage } from './support.mjs';

const standIn = quoteStandIn('moravik-markets');
const { skip } = standIn;

// code as typed, name, cost, quantity
const HOLDINGS = [
  ['600519', '贵州茅台', 1400, 100],
  ['700.HK', '腾讯控股', 300, 200],
  ['AAPL', '苹果', 150, 10],
  ['f_000001', '华夏成长混合', 1, 1000],
];

const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);
const cells = async (page, code) =>
  (await row(page, code).locator(':scope > span').allInnerTexts()).map((t) => t.replace(/\s+/g, ' '));
const rowCodes = (page) =>
  page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-code')));

test('four markets in one list: one request, each row in its currency, totals per currency', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    for (const [code, name, cost_price, quantity] of HOLDINGS) {
      await pageInvoke(page, 'create_stock', { req: { code, name, group_name: '自选', cost_price, quantity, notes: '' } });
    }
    // The dashboard's cards: one figure per currency, never one converted total.
    await showPage(page, 'dashboard');
    await page.waitForFunction(() => document.querySelectorAll('.card-value')[4]?.textContent.startsWith('¥'));
    assert.equal(
      await page.locator('.card-value').nth(4).innerText(),
      '¥153135.00 · HK$74520.00 · US$1830.50',
    );
    assert.equal(await page.locator('.card-value').nth(2).innerText(), '¥141000.00 · HK$60000.00 · US$1500.00');
    standIn.requests.length = 0;
    await showPage(page, 'stocks');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.stock-row .cell-price')].every((c) => c.textContent !== '--'),
    );

    // Stored as the service knows them; one request for the list and its indexes.
    while (standIn.requests.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
    const codes = await rowCodes(page);
    assert.deepEqual([...codes].sort(), ['f_000001', 'gb_aapl', 'hk00700', 'sh600519']);
    assert.deepEqual(standIn.requests.map((l) => l.split(' ')[1]), [
      `/list=${codes.join(',')},sh000001,sz399001,sz399006,sh000300,sh000688,bj899050,hkHSI,gb_$dji`,
    ]);

    // code and market, name, price, change, percent, turnover, cost, quantity, value, profit,
    // today's profit: money in the row's own currency; none where the market gives none.
    assert.deepEqual((await cells(page, 'sh600519')).slice(0, 11), [
      '600519 沪', '贵州茅台', '1520.50', '+20.50', '+1.37%', '65.43万', '1400.00', '100', '15.21万', '+1.21万', '+2050.00',
    ]);
    assert.deepEqual((await cells(page, 'hk00700')).slice(0, 11), [
      '00700 港 延时', '腾讯控股', '372.60', '+12.60', '+3.50%', '75.14亿', 'HK$300.00', '200', 'HK$7.45万', '+HK$1.45万',
      '+HK$2520.00',
    ]);
    assert.deepEqual((await cells(page, 'gb_aapl')).slice(0, 11), [
      'AAPL 美', '苹果', '183.05', '+3.05', '+1.69%', '--', 'US$150.00', '10', 'US$1830.50', '+US$330.50', '+US$30.50',
    ]);
    // The fund's net value is of an earlier day than the page's clock: nothing made today.
    assert.deepEqual((await cells(page, 'f_000001')).slice(0, 11), [
      '000001 基', '华夏成长混合', '1.0850', '+0.0060', '+0.56%', '--', '1.0000', '1,000', '1085.00', '+85.00', '--',
    ]);

    // One total per currency, never added across them.
    assert.deepEqual(
      (await page.locator('.summary-item').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ')),
      [
        '市值 ¥153,135.00 · HK$74,520.00 · US$1,830.50',
        '浮动盈亏 +¥12,135.00 (+8.61%) · +HK$14,520.00 (+24.20%) · +US$330.50 (+22.03%)',
        '今日盈亏 +¥2,050.00 · +HK$2,520.00 · +US$30.50',
      ],
    );
    // The strip adds Hang Seng and the Dow for the Hong Kong and US rows.
    assert.deepEqual(
      await page.locator('.index-item .index-name').allInnerTexts(),
      ['上证指数', '深证成指', '创业板指', '沪深300', '科创50', '北证50', '恒生指数', '道琼斯'],
    );
    // One trading state per market with hours; funds have none.
    assert.deepEqual(await page.locator('.page-title-group .market-status').allInnerTexts(), [
      'A股 休市', '港股 休市 · 延时', '美股 休市',
    ]);

    // Sorting by market value mixes the markets; each row keeps its own currency.
    await page.locator('.sort-heading[data-sort="marketValue"]').click();
    assert.deepEqual(await rowCodes(page), ['sh600519', 'hk00700', 'gb_aapl', 'f_000001']);
    assert.equal(await row(page, 'hk00700').locator('.cell-value').innerText(), 'HK$7.45万');
    assert.equal(await row(page, 'gb_aapl').locator('.cell-value').innerText(), 'US$1830.50');
    assert.equal(await row(page, 'f_000001').locator('.cell-value').innerText(), '1085.00');
  } finally {
    await app.close();
  }
});

test('the add dialog offers 基金 for six digits, and US and fund pages say why they have no chart', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    await page.getByRole('button', { name: '添加', exact: true }).click();
    const code = page.getByLabel('代码', { exact: true });
    await code.fill('000001');
    await page.getByPlaceholder('股票名称 *').focus();
    const choice = page.getByRole('group', { name: '市场' });
    assert.deepEqual(await choice.getByRole('button').allInnerTexts(), ['A股', '基金']);
    await choice.getByRole('button', { name: '基金' }).click();
    assert.equal(await code.inputValue(), 'f_000001');
    await page.getByPlaceholder('股票名称 *').waitFor();
    await page.waitForFunction(() => document.querySelector('#stock-name')?.value === '华夏成长混合');
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.dialog-panel').waitFor({ state: 'detached' });
    await row(page, 'f_000001').waitFor();

    await row(page, 'f_000001').click();
    await page.getByText('图表服务不提供美股和基金的走势图，这里只显示报价数字').waitFor();
    assert.equal(await page.locator('.stock-figures').getByText('涨停价').count(), 0);
  } finally {
    await app.close();
  }
});
