// The watchlist as a dense table, with known prices from the quote stand-in: rows that
// fit a small window, the code's market tag, limit tags, the column chooser (kept across
// a reload) and the rise/fall colour convention. Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { CLOSED, GREEN, PASSWORD, RED, computed, openApp, screenshot, setUp, showPage } from './support.mjs';

const standIn = quoteStandIn('moravik-list');
const { skip } = standIn;

// Ten entries: the stand-in knows the first five codes, the rest show "--".
const ENTRIES = [
  ['sh600519', '贵州茅台', 1400, 100],
  ['sz000001', '平安银行', 11, 1000],
  ['sh601318', '中国平安', 45, 0],
  ['sh600036', '招商银行', 0, 200],
  ['sz000002', '万科Ａ', 10, 500],
  ['sz300750', '宁德时代', 0, 0],
  ['sh688981', '中芯国际', 0, 0],
  ['bj430047', '诺思兰德', 0, 0],
  ['sz002594', '比亚迪股份', 0, 0],
  ['sh601398', '工商银行', 0, 0],
];

async function openWithEntries(viewport) {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  await app.page.setViewportSize(viewport);
  await setUp(app.page);
  for (const [code, name, cost_price, quantity] of ENTRIES) {
    await pageInvoke(app.page, 'create_stock', { req: { code, name, group_name: '自选', cost_price, quantity, notes: '' } });
  }
  await showPage(app.page, 'dashboard');
  await showPage(app.page, 'stocks');
  await quotesShown(app.page);
  return app;
}

const quotesShown = (page) =>
  page.waitForFunction(() => document.querySelector('.stock-row[data-code="sh600519"] .cell-price')?.textContent === '1520.50');
const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);
const headings = (page) => page.locator('.stock-heading .sort-heading').allInnerTexts();

// A reload keeps the backend unlocked or asks for the password again; either way the
// list comes back.
async function reload(page) {
  await page.reload();
  const unlock = page.getByPlaceholder('主密码', { exact: true });
  await Promise.race([page.locator('.main-view').waitFor(), unlock.waitFor()]);
  if (await unlock.isVisible()) {
    await unlock.fill(PASSWORD);
    await unlock.press('Enter');
  }
  await page.locator('.main-view').waitFor();
  await quotesShown(page);
}

test('at 800×560 at least eight rows show, no name is cut, codes carry their market, limits are tagged', { skip }, async () => {
  const { page, close } = await openWithEntries({ width: 800, height: 560 });
  try {
    const fit = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.stock-row')];
      const inView = rows.filter((r) => {
        const box = r.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= window.innerHeight;
      });
      const cut = rows
        .map((r) => r.querySelector('.cell-name'))
        .filter((cell) => cell.scrollWidth > cell.clientWidth + 1)
        .map((cell) => cell.textContent);
      const heights = [...new Set(rows.map((r) => Math.round(r.getBoundingClientRect().height)))];
      return { inView: inView.length, cut, heights };
    });
    await screenshot(page, 'list-800x560-top');
    assert.ok(fit.inView >= 8, `${fit.inView} rows in view`);
    assert.deepEqual(fit.cut, []);
    assert.ok(fit.heights.every((h) => h >= 30 && h <= 36), `row heights ${fit.heights}`);
    // The actions come over the row's end on hover, leaving the name as it was.
    const name = row(page, 'sh600519').locator('.cell-name');
    const before = await name.boundingBox();
    await row(page, 'sh600519').hover();
    assert.equal(await computed(row(page, 'sh600519').locator('.cell-actions'), 'opacity'), '1');
    assert.deepEqual(await name.boundingBox(), before);
    assert.equal(await row(page, 'bj430047').locator('.cell-code').textContent(), '430047北');
    assert.equal(await row(page, 'sh600519').locator('.cell-code').textContent(), '600519沪');

    // 10.50 × 1.1 = 11.55: 平安银行 at its upper limit; 中国平安 at its lower (50 × 0.9).
    standIn.send('price sz000001 11.55');
    standIn.send('price sh601318 45');
    await page.getByRole('button', { name: '刷新' }).click();
    await page.waitForFunction(() => document.querySelector('.stock-row[data-code="sz000001"] .limit-tag') !== null);
    assert.equal(await row(page, 'sz000001').locator('.limit-tag').innerText(), '涨停');
    assert.equal(await row(page, 'sh601318').locator('.limit-tag').innerText(), '跌停');
    assert.equal(await row(page, 'sh600519').locator('.limit-tag').count(), 0);
    await screenshot(page, 'list-800x560');
  } finally {
    standIn.send('price sz000001 10.2');
    standIn.send('price sh601318 50');
    await close();
  }
});

// What would make the table scroll sideways or cut a figure: its overflow, and the cells
// whose text does not fit.
const fitting = (page) =>
  page.evaluate(() => {
    const scroll = document.querySelector('.stock-scroll');
    const cells = [...document.querySelectorAll('.stock-row > span:not(.cell-actions), .stock-heading .sort-heading')];
    const cut = cells.filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => `${c.className}: ${c.textContent}`);
    return { overflow: scroll.scrollWidth - scroll.clientWidth, cut };
  });

test('at the desktop window\'s default 960×700 the default columns fit without scrolling sideways', { skip }, async () => {
  const { page, close } = await openWithEntries({ width: 960, height: 700 });
  try {
    assert.deepEqual(await headings(page), ['代码', '名称', '现价', '涨跌', '涨幅', '成交额', '成本', '持仓', '市值', '盈亏', '今日盈亏']);
    await screenshot(page, 'list-960x700');
    assert.deepEqual(await fitting(page), { overflow: 0, cut: [] });
    // With the actions shown on a focused row, the name is still whole.
    await row(page, 'sz002594').focus();
    await page.keyboard.press('ArrowRight');
    await screenshot(page, 'list-960x700-actions');
    assert.deepEqual(await fitting(page), { overflow: 0, cut: [] });
    // A list longer than the window: its scroll bar takes width too.
    await page.setViewportSize({ width: 960, height: 480 });
    await page.waitForFunction(() => {
      const el = document.querySelector('.watchlist-page');
      return el.scrollHeight > el.clientHeight;
    });
    assert.deepEqual(await fitting(page), { overflow: 0, cut: [] });
  } finally {
    await close();
  }
});

test('the column chooser shows, hides and orders columns, kept across a reload', { skip }, async () => {
  const { page, close } = await openWithEntries({ width: 1280, height: 800 });
  try {
    assert.deepEqual(await headings(page), ['代码', '名称', '现价', '涨跌', '涨幅', '成交额', '成本', '持仓', '市值', '盈亏', '今日盈亏']);
    await page.getByRole('button', { name: '选择列' }).click();
    const menu = page.locator('.column-menu');
    await menu.getByLabel('成本', { exact: true }).uncheck();
    await menu.getByLabel('成交量', { exact: true }).check();
    await menu.getByRole('button', { name: '上移 成交量' }).click();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'hidden' });
    const chosen = ['代码', '名称', '现价', '涨跌', '涨幅', '成交额', '持仓', '市值', '盈亏', '成交量', '今日盈亏'];
    assert.deepEqual(await headings(page), chosen);
    // 123456 shares are 1235 lots; 654321 yuan reads 65.43万.
    assert.equal(await row(page, 'sh600519').locator('.cell-volume').innerText(), '1235');
    assert.equal(await row(page, 'sh600519').locator('.cell-amount').innerText(), '65.43万');
    assert.equal(await row(page, 'sh600519').locator('.cell-cost').count(), 0);
    await reload(page);
    assert.deepEqual(await headings(page), chosen);
  } finally {
    await close();
  }
});

test('绿涨红跌 turns every coloured figure round, and back', { skip }, async () => {
  const { page, close } = await openWithEntries({ width: 1280, height: 800 });
  // sh600519 rose, sz000001 fell; the first index fell.
  const colours = async () => ({
    risePrice: await computed(row(page, 'sh600519').locator('.cell-price'), 'color'),
    riseProfit: await computed(row(page, 'sh600519').locator('.cell-profit'), 'color'),
    fallPercent: await computed(row(page, 'sz000001').locator('.cell-percent'), 'color'),
    index: await computed(page.locator('.index-item[data-code="sh000001"] .index-level'), 'color'),
    today: await computed(page.locator('.summary-today b'), 'color'),
  });
  const choose = async (label) => {
    await showPage(page, 'settings');
    await page.getByLabel('涨跌颜色').selectOption({ label });
    await page.getByRole('button', { name: '保存设置' }).click();
    await page.getByRole('button', { name: '已保存 ✓' }).waitFor();
    await showPage(page, 'stocks');
    await quotesShown(page);
  };
  try {
    // 今日盈亏: +2050 on 贵州茅台, -300 on 平安银行.
    assert.deepEqual(await colours(), { risePrice: RED, riseProfit: RED, fallPercent: GREEN, index: GREEN, today: RED });
    await choose('绿涨红跌');
    assert.deepEqual(await colours(), { risePrice: GREEN, riseProfit: GREEN, fallPercent: RED, index: RED, today: GREEN });
    await reload(page);
    assert.deepEqual(await colours(), { risePrice: GREEN, riseProfit: GREEN, fallPercent: RED, index: RED, today: GREEN });
    await choose('红涨绿跌');
    assert.deepEqual(await colours(), { risePrice: RED, riseProfit: RED, fallPercent: GREEN, index: GREEN, today: RED });
  } finally {
    await close();
  }
});
