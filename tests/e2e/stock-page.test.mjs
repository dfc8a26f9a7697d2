// A stock's own page, against the quote and chart stand-in in a network namespace of the
// file's own (quote-namespace.mjs). Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { CLOSED, COUNT_ANSWERS, openApp, reopenWatchlist, screenshot, setUp, untilAnswersRead } from './support.mjs';

const standIn = quoteStandIn('moravik-stock');
const { skip } = standIn;

// In the order added, which is the list's.
const STOCKS = [
  ['sh600519', '贵州茅台', 1400, 100],
  ['sh601318', '中国平安', 40, 200],
  ['sz000001', '平安银行', 11, 0],
];

async function seeded(browser) {
  const app = await openApp(browser, { backendPrefix: standIn.inNs, clock: CLOSED, init: COUNT_ANSWERS });
  await setUp(app.page);
  for (const [code, name, cost_price, quantity] of STOCKS) {
    await pageInvoke(app.page, 'create_stock', { req: { code, name, cost_price, quantity, notes: '' } });
  }
  await reopenWatchlist(app.page);
  await app.page.waitForFunction(
    () => document.querySelector('.stock-row[data-code="sh600519"] .cell-price')?.textContent === '1520.50',
  );
  return app;
}

// Whether the chart's canvas holds pixels that are not transparent: the chart was drawn.
const chartDrawn = (page) =>
  page.waitForFunction(() => {
    const canvases = [...document.querySelectorAll('.chart-area canvas')];
    return canvases.some((canvas) => {
      if (canvas.width === 0 || canvas.height === 0) return false;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
      return false;
    });
  });

test('a row opens its page; the charts draw; keys move through the list; Esc returns to the row', { skip }, async () => {
  standIn.send('chart ok');
  const app = await seeded(standIn.browser);
  const { page } = app;
  try {
    await page.locator('.stock-row[data-code="sz000001"] .cell-name').click();
    const stockPage = page.locator('.stock-page[data-code="sz000001"]');
    await stockPage.waitFor();
    // Header: name, six digits and market, price and change from the quote.
    assert.equal(await page.locator('.stock-name').innerText(), '平安银行');
    assert.equal(await page.locator('.stock-code').innerText(), '000001');
    assert.equal(await page.locator('.market-tag').innerText(), '深');
    await page.waitForFunction(() => document.querySelector('.stock-price')?.textContent === '10.20');
    assert.equal(await page.locator('.stock-change').innerText(), '-0.30');
    // Limits from the previous close of 10.50 at ±10 %; the order book in 手.
    const figure = (label) => page.locator('.figure', { has: page.locator(`dt:text-is("${label}")`) }).locator('dd');
    assert.equal(await figure('涨停价').innerText(), '11.55');
    assert.equal(await figure('跌停价').innerText(), '9.45');
    assert.equal(await figure('昨收').innerText(), '10.50');
    assert.equal(await page.locator('.figure dt:text-is("持仓")').count(), 0, 'no holding, no holding figures');
    await page.waitForFunction(() => document.querySelector('.order-book tr:last-child td')?.textContent !== '--');
    assert.deepEqual(
      await page.locator('.order-book th').allInnerTexts(),
      ['卖五', '卖四', '卖三', '卖二', '卖一', '买一', '买二', '买三', '买四', '买五'],
    );

    // 分时 first, then each K-line period, each drawn.
    await chartDrawn(page);
    await screenshot(page, 'stock-page-minutes');
    await untilAnswersRead(page, 'fetch_minutes', 1);
    // Each period and the adjustment are a fetch of their own; the page has read each answer
    // before the chart is looked at (the previous chart's pixels would pass for the next).
    let klines = 0;
    for (const tab of ['日K', '周K', '月K']) {
      await page.getByRole('tab', { name: tab }).click();
      await untilAnswersRead(page, 'fetch_kline', ++klines);
      await page.waitForFunction(() => !document.querySelector('.chart-loading'));
      await chartDrawn(page);
    }
    await page.getByLabel('复权').selectOption('none');
    await untilAnswersRead(page, 'fetch_kline', ++klines);
    await page.waitForFunction(() => !document.querySelector('.chart-loading'));
    await chartDrawn(page);
    await screenshot(page, 'stock-page-kline');
    await page.getByRole('tab', { name: '分时' }).click();
    await chartDrawn(page);

    // The list shows sh600519, sh601318, sz000001 (in the order added). ↑/↓ and
    // PageUp/PageDown move through it; the ends hold.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.locator('.stock-page[data-code="sh601318"]').waitFor();
    await page.locator('.figure dt:text-is("盈亏")').waitFor();
    await page.keyboard.press('PageUp');
    await page.locator('.stock-page[data-code="sh600519"]').waitFor();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('PageDown');
    await page.locator('.stock-page[data-code="sh601318"]').waitFor();

    // Esc: back to the list, the focus on the row of the stock last shown.
    await page.keyboard.press('Escape');
    await page.locator('.stock-page').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.dataset.code === 'sh601318');

    // Enter on a focused row opens it; the back button returns too.
    await page.locator('.stock-row[data-code="sh600519"]').focus();
    await page.keyboard.press('Enter');
    await page.locator('.stock-page[data-code="sh600519"]').waitFor();
    await page.getByRole('button', { name: '返回' }).click();
    await page.locator('.stock-page').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.dataset.code === 'sh600519');
  } finally {
    await app.close();
  }
});

test('an index opens from the strip, with no limits', { skip }, async () => {
  standIn.send('chart ok');
  const app = await seeded(standIn.browser);
  const { page } = app;
  try {
    await page.locator('.index-item[data-code="sh000001"]').click();
    await page.locator('.stock-page[data-code="sh000001"]').waitFor();
    assert.equal(await page.locator('.stock-name').innerText(), '上证指数');
    assert.equal(await page.locator('.market-tag').innerText(), '沪');
    const figure = (label) => page.locator('.figure', { has: page.locator(`dt:text-is("${label}")`) }).locator('dd');
    assert.equal(await figure('涨停价').innerText(), '--');
    assert.equal(await figure('跌停价').innerText(), '--');
    await chartDrawn(page);
    await page.getByRole('tab', { name: '日K' }).click();
    await chartDrawn(page);
    await page.keyboard.press('ArrowDown');
    await page.locator('.stock-page[data-code="sz399001"]').waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.dataset.code === 'sz399001');
  } finally {
    await app.close();
  }
});

test('a failed chart says why in the chart area and 重试 loads it once the service answers', { skip }, async () => {
  standIn.send('chart ok');
  const app = await seeded(standIn.browser);
  const { page } = app;
  try {
    standIn.send('chart drop');
    await page.locator('.stock-row[data-code="sh600519"] .cell-name').click();
    const failure = page.locator('.chart-area .chart-failure');
    await failure.waitFor();
    assert.ok(await failure.getByRole('button', { name: '重试' }).isVisible());
    assert.match(await failure.locator('.chart-failure-text').innerText(), /^网络错误/);
    assert.doesNotMatch(await failure.innerText(), /详情/);
    await page.getByRole('tab', { name: '日K' }).click();
    await page.locator('.chart-area .chart-failure').waitFor();
    assert.match(await page.locator('.chart-failure-text').innerText(), /^网络错误/);

    standIn.send('chart ok');
    await page.getByRole('button', { name: '重试' }).click();
    await page.locator('.chart-area .chart-failure').waitFor({ state: 'detached' });
    await chartDrawn(page);
  } finally {
    await app.close();
  }
});
