// Holdings with known prices from the quote stand-in (quote-namespace.mjs): the
// watchlist's value and profit columns, the summary line, the index strip, stocks that
// have not traded, sorting (with a search), the dashboard's second row of cards, and the layout at the
// two smallest window sizes. Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import {
  CLOSED, GREEN, PASSWORD, PRIMARY, RED, SECONDARY, chooseGroup, computed, openApp, screenshot, setUp, shownCodes,
  showPage,
} from './support.mjs';

const standIn = quoteStandIn('moravik-portfolio');
const { skip } = standIn;

// code, name, group, cost, quantity. The stand-in knows every code but sh688888; sz000002
// is halted (price 0, status 03) and sh600036 has not traded yet (price 0, status 00).
const HOLDINGS = [
  ['sh600519', '贵州茅台', '自选', 1400, 100],
  ['sh601318', '中国平安', '自选', 45, 0],
  ['sh600036', '招商银行', '自选', 0, 200],
  ['sz000001', '平安银行', '重仓', 11, 1000],
  ['sz000002', '万科Ａ', '重仓', 10, 500],
  ['sh688888', '未上市', '观察', 10, 100],
];
// The list in the user's own order: each entry added below the ones before it.
const STORED = HOLDINGS.map(([code]) => code);

async function openWithHoldings({ colorScheme = 'light', viewport } = {}) {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, colorScheme, clock: CLOSED });
  if (viewport) await app.page.setViewportSize(viewport);
  await setUp(app.page);
  for (const [code, name, group_name, cost_price, quantity] of HOLDINGS) {
    await pageInvoke(app.page, 'create_stock', { req: { code, name, group_name, cost_price, quantity, notes: '' } });
  }
  await showPage(app.page, 'dashboard');
  await showPage(app.page, 'stocks');
  await quotesShown(app.page);
  return app;
}

const quotesShown = (page) =>
  page.waitForFunction(() => {
    const price = document.querySelector('.stock-row[data-code="sh600519"] .cell-price');
    return price !== null && price.textContent !== '--';
  });
const cardsShown = (page) =>
  page.waitForFunction(() => {
    const value = document.querySelectorAll('.card-value')[4];
    return value !== undefined && value.textContent !== '--';
  });
const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);
const rowTexts = async (page, code) => (await row(page, code).locator(':scope > span').allInnerTexts()).slice(1, 11);
const summaryText = (page) => page.locator('.summary-item').allInnerTexts();

test('value and profit columns, the summary line, the index strip, stocks that have not traded', { skip }, async () => {
  const app = await openWithHoldings();
  const { page } = app;
  try {
    assert.deepEqual(await shownCodes(page), STORED);
    assert.deepEqual(
      await page.locator('.stock-heading .sort-heading').allInnerTexts(),
      ['代码', '名称', '现价', '涨跌', '涨幅', '成交额', '成本', '持仓', '市值', '盈亏', '今日盈亏'],
    );
    const rows = [
      // code, name … profit, today's, colours of price, change, percent, profit. Money in 万 from
      // 10,000; an unchanged price has a grey change without sign.
      ['sh600519', ['贵州茅台', '1520.50', '+20.50', '+1.37%', '65.43万', '1400.00', '100', '15.21万', '+1.21万', '+2050.00'],
        [RED, RED, RED, RED]],
      ['sh601318', ['中国平安', '50.00', '0.00', '0.00%', '65.43万', '45.00', '--', '--', '--', '--'],
        [PRIMARY, SECONDARY, SECONDARY, SECONDARY]],
      // not traded yet: the previous close, greyed; no change; profit needs a cost
      ['sh600036', ['招商银行', '33.30', '--', '--', '--', '--', '200', '6660.00', '--', '0.00'],
        [SECONDARY, SECONDARY, SECONDARY, SECONDARY]],
      ['sz000001', ['平安银行', '10.20', '-0.30', '-2.86%', '65.43万', '11.00', '1,000', '1.02万', '-800.00', '-300.00'],
        [GREEN, GREEN, GREEN, GREEN]],
      // halted: the previous close and 停牌, never a fall of 100 %
      ['sz000002', ['万科Ａ', '8.88', '--', '停牌', '--', '10.00', '500', '4440.00', '-560.00', '0.00'],
        [SECONDARY, SECONDARY, SECONDARY, GREEN]],
      ['sh688888', ['未上市', '--', '--', '--', '--', '10.00', '100', '--', '--', '--'],
        [PRIMARY, SECONDARY, SECONDARY, SECONDARY]],
    ];
    for (const [code, texts, colours] of rows) {
      assert.deepEqual(await rowTexts(page, code), texts, code);
      const got = [];
      for (const cls of ['.cell-price', '.cell-change', '.cell-percent', '.cell-profit']) {
        got.push(await computed(row(page, code).locator(cls), 'color'));
      }
      assert.deepEqual(got, colours, code);
    }

    // 173350 = 152050 + 6660 + 10200 + 4440; 10690 on a cost of 156000; today 2050 - 300.
    assert.deepEqual(await summaryText(page), ['市值 ¥173,350.00', '浮动盈亏 +¥10,690.00 (+6.85%)', '今日盈亏 +¥1,750.00']);
    await chooseGroup(page, '重仓');
    assert.deepEqual(await summaryText(page), ['2/6 只', '市值 ¥14,640.00', '浮动盈亏 -¥1,360.00 (-8.50%)', '今日盈亏 -¥300.00']);
    assert.equal(await computed(page.locator('.summary-profit b'), 'color'), GREEN);
    // A group whose only stock has no quote: nothing adds to any figure.
    await chooseGroup(page, '观察');
    assert.deepEqual(await summaryText(page), ['1/6 只', '市值 --', '浮动盈亏 --', '今日盈亏 --']);
    await chooseGroup(page, '');

    // The strip: levels and changes with sign and colour; an index without a quote shows "--".
    const strip = await page.locator('.index-item').allInnerTexts();
    assert.deepEqual(
      strip.map((t) => t.replace(/\s+/g, ' ')),
      ['上证指数 3074.93 -79.62 -2.52%', '深证成指 9600.50 +100.50 +1.06%', '创业板指 -- --', '沪深300 -- --',
        '科创50 -- --', '北证50 -- --'],
    );
    assert.equal(await computed(page.locator('.index-item[data-code="sh000001"] .index-level'), 'color'), GREEN);
    assert.equal(await computed(page.locator('.index-item[data-code="sz399001"] .index-change'), 'color'), RED);
    // The index sh000001 is never the bank sz000001.
    assert.equal(await row(page, 'sz000001').locator('.cell-name').innerText(), '平安银行');
  } finally {
    await app.close();
  }
});

test('sorting by a heading: largest first, reversed, stored order; kept across pages and locking', { skip }, async () => {
  const app = await openWithHoldings();
  const { page } = app;
  try {
    const profit = page.locator('.sort-heading[data-sort="profit"]');
    await profit.click();
    // Rows without a figure last, in the list's own order, in both directions.
    const desc = ['sh600519', 'sz000002', 'sz000001', 'sh601318', 'sh600036', 'sh688888'];
    const asc = ['sz000001', 'sz000002', 'sh600519', 'sh601318', 'sh600036', 'sh688888'];
    assert.deepEqual(await shownCodes(page), desc);
    assert.equal(await profit.textContent(), '盈亏▼');
    await profit.click();
    assert.deepEqual(await shownCodes(page), asc);
    assert.equal(await profit.textContent(), '盈亏▲');
    assert.equal(await page.locator('[aria-sort]').getAttribute('aria-sort'), 'ascending');
    await profit.click();
    assert.deepEqual(await shownCodes(page), STORED);
    assert.equal(await page.locator('.sort-arrow').count(), 0);

    // Names sort by pinyin, first click ascending; a number column largest first.
    await page.locator('.sort-heading[data-sort="name"]').click();
    assert.deepEqual(await page.locator('.stock-row .cell-name').allInnerTexts(),
      ['贵州茅台', '平安银行', '万科Ａ', '未上市', '招商银行', '中国平安']);
    await page.locator('.sort-heading[data-sort="price"]').click();
    assert.deepEqual(await shownCodes(page), ['sh600519', 'sh601318', 'sh600036', 'sz000001', 'sz000002', 'sh688888']);

    // A search narrows the rows: they keep the chosen order, and the summary sums them alone.
    const search = page.getByPlaceholder('搜索代码、名称或拼音');
    await search.fill('pa');
    await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 2);
    assert.deepEqual(await shownCodes(page), ['sh601318', 'sz000001']);
    assert.deepEqual(await summaryText(page), ['2/6 只', '市值 ¥10,200.00', '浮动盈亏 -¥800.00 (-7.27%)', '今日盈亏 -¥300.00']);
    await search.fill('');
    await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 6);
    assert.deepEqual(await shownCodes(page), ['sh600519', 'sh601318', 'sh600036', 'sz000001', 'sz000002', 'sh688888']);

    // The choice outlives a page switch and a lock.
    await page.locator('.sort-heading[data-sort="profit"]').click();
    await showPage(page, 'dashboard');
    await showPage(page, 'stocks');
    await quotesShown(page);
    assert.deepEqual(await shownCodes(page), desc);
    await page.locator('.nav-lock').click();
    await page.getByPlaceholder('主密码', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await quotesShown(page);
    assert.deepEqual(await shownCodes(page), desc);
    // The keyboard sorts too.
    await profit.focus();
    await page.keyboard.press('Enter');
    assert.deepEqual(await shownCodes(page), asc);
    // A new start begins in the stored order.
    await page.reload();
    await page.getByPlaceholder('主密码', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await quotesShown(page);
    assert.deepEqual(await shownCodes(page), STORED);
  } finally {
    await app.close();
  }
});

test('dashboard: value, profit and today in a second row of cards, per group too', { skip }, async () => {
  const app = await openWithHoldings();
  const { page } = app;
  try {
    await showPage(page, 'dashboard');
    await cardsShown(page);
    const cards = await page.locator('.card').allInnerTexts();
    assert.deepEqual(
      cards.map((t) => t.replace(/\s+/g, ' ')),
      ['自选股数 6', '分组数 3', '总成本 ¥157000.00', '持仓 5',
        '总市值 ¥173350.00', '浮动盈亏 +¥10690.00 +6.85%', '今日盈亏 +¥1750.00'],
    );
    assert.equal(await computed(page.locator('.card-value').nth(5), 'color'), RED);
    const groups = await page.locator('.overview-row').allInnerTexts();
    assert.deepEqual(groups.map((t) => t.replace(/\s+/g, ' ')), [
      '自选 3 只 成本 ¥140000.00 市值 ¥158710.00 盈亏 +¥12050.00 今日 +¥2050.00 91.6%',
      '观察 1 只 成本 ¥1000.00 市值 -- 盈亏 -- 今日 -- --',
      '重仓 2 只 成本 ¥16000.00 市值 ¥14640.00 盈亏 -¥1360.00 今日 -¥300.00 8.4%',
    ]);
  } finally {
    await app.close();
  }
});

// At the smallest window and the usual one, nothing overlaps and no figure is cut.
async function assertFits(page, label) {
  const problems = await page.evaluate(() => {
    const found = [];
    const pageBox = document.querySelector('.page');
    if (pageBox.scrollWidth > pageBox.clientWidth) found.push(`page scrolls sideways by ${pageBox.scrollWidth - pageBox.clientWidth}px`);
    for (const cell of document.querySelectorAll('.stock-grid > span, .summary-item, .index-item, .card-value, .overview-row > span')) {
      if (cell.classList.contains('cell-name')) continue; // names are cut with an ellipsis by design
      if (cell.scrollWidth > cell.clientWidth + 1) found.push(`${cell.className}: "${cell.textContent}" cut`);
    }
    return found;
  });
  assert.deepEqual(problems, [], label);
}

for (const [width, height] of [[800, 560], [960, 680]]) {
  test(`screenshots at ${width}×${height}, light and dark; everything fits`, { skip }, async () => {
    const app = await openWithHoldings({ viewport: { width, height } });
    const { page } = app;
    try {
      // A long name is cut with an ellipsis, not wrapped.
      const name = row(page, 'sh600519').locator('.cell-name');
      assert.equal(await computed(name, 'whiteSpace'), 'nowrap');
      assert.equal(await computed(name, 'textOverflow'), 'ellipsis');
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await showPage(page, 'stocks');
        await quotesShown(page);
        await page.locator('.error-toast').waitFor({ state: 'hidden' });
        await assertFits(page, `watchlist ${width} ${scheme}`);
        await screenshot(page, `portfolio-watchlist-${width}x${height}-${scheme}`);
        await showPage(page, 'dashboard');
        await cardsShown(page);
        await assertFits(page, `dashboard ${width} ${scheme}`);
        await screenshot(page, `portfolio-dashboard-${width}x${height}-${scheme}`);
      }
    } finally {
      await app.close();
    }
  });
}

test('dashboard: a failed quote fetch leaves "--" on the cards and reports the error', { skip }, async () => {
  const app = await openWithHoldings();
  const { page } = app;
  try {
    standIn.send('drop 1');
    const answer = page.waitForResponse('**/invoke/fetch_quotes');
    await showPage(page, 'dashboard');
    const failure = await (await answer).json();
    assert.match(failure, /^网络错误: 请求失败 · 详情: /);
    // The headline shows; the network library's words go smaller beneath it.
    const [headline, details] = failure.split(' · 详情: ');
    await page.locator('.error-toast .notice-headline', { hasText: headline }).waitFor();
    assert.equal(await page.locator('.error-toast .notice-details').innerText(), details);
    assert.deepEqual((await page.locator('.card-value').allInnerTexts()).slice(4), ['--', '--', '--']);
    assert.equal(await page.locator('.overview-value').first().innerText(), '市值 --');
    // The first four cards do not depend on quotes.
    assert.equal((await page.locator('.card-value').allInnerTexts())[0], '6');
  } finally {
    standIn.send('drop 0');
    await app.close();
  }
});
