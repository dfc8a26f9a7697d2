import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { launchBrowser, openApp, pageExportName, screenshot, setUp, setUpWithoutQuotes, showPage } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const codes = (page) => page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code));

async function download(page, button) {
  const downloaded = page.waitForEvent('download');
  await page.getByRole('button', { name: button, exact: true }).click();
  const file = await downloaded;
  return { name: file.suggestedFilename(), path: await file.path() };
}

test('export, wipe, set up again, import the downloaded file: the same watchlist', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    for (const req of [
      { code: 'sh600519', name: '贵州"茅台"', cost_price: 1500, quantity: 100, notes: '第一行\n第二行, 逗号' },
      { code: 'sz000001', name: '平安银行', group_name: '重仓', cost_price: 10.5, quantity: 200 },
      { code: 'sh601318', name: '中国平安', group_name: '观察', cost_price: 2.5, quantity: -2 },
    ]) {
      await server.invoke('create_stock', { req });
    }
    // The list loads each time its page is shown.
    await showPage(page, 'settings');
    await showPage(page, 'stocks');
    await page.locator('.stock-row').nth(2).waitFor();
    const before = await codes(page);

    await showPage(page, 'settings');
    const json = await download(page, '导出数据');
    assert.equal(json.name, await pageExportName(page, 'json'));
    const exported = await readFile(json.path, 'utf8');
    assert.equal(exported, await server.invoke('export_data'));
    const csv = await download(page, '导出 CSV');
    assert.equal(csv.name, await pageExportName(page, 'csv'));
    const csvBytes = await readFile(csv.path);
    assert.deepEqual([...csvBytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'the CSV starts with a byte-order mark');
    assert.equal(csvBytes.toString('utf8'), await server.invoke('export_csv'));

    // Wiped behind the page's back (the page's own wipe asks first), then a fresh start.
    await server.invoke('wipe_all_data');
    await page.goto(server.url);
    await page.reload();
    await setUp(page);
    await showPage(page, 'settings');
    await page.locator('input[name="import_file"]').setInputFiles(json.path);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('将导入 3 只股票，0 只已存在将跳过').waitFor();
    await screenshot(page, 'import-dialog-light');
    await dialog.getByRole('button', { name: '确认导入' }).click();
    await page.getByText('已导入 3 只股票').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await server.invoke('export_data'), exported, 'the same document, ids and times included');
    await showPage(page, 'stocks');
    await page.locator('.stock-row').nth(2).waitFor();
    assert.deepEqual(await codes(page), before);

    // The CSV offers merge (all three already there) or replace; cancel writes nothing.
    await showPage(page, 'settings');
    await page.locator('input[name="import_file"]').setInputFiles(csv.path);
    await dialog.getByText('将导入 0 只股票，3 只已存在将跳过').waitFor();
    await dialog.getByLabel(/替换/).check();
    await dialog.getByText('将删除现有的 3 只股票，导入 3 只股票').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await server.invoke('export_data'), exported);
  } finally {
    await app.close();
  }
});

test('a file at fault is named in the notice and nothing is shown or written', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUpWithoutQuotes(page);
    await showPage(page, 'settings');
    await page.locator('input[name="import_file"]').setInputFiles({
      name: 'broken.json',
      mimeType: 'application/json',
      buffer: Buffer.from('{"stocks": [{"code": "sh600519"}]}'),
    });
    await page.locator('.error-toast', { hasText: '导入失败: 第 1 条记录的 id 无效: 缺少字段 id' }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(await server.invoke('get_stocks'), []);
  } finally {
    await app.close();
  }
});

test('a brokerage position list in GBK: the preview names what it found', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUpWithoutQuotes(page);
    await showPage(page, 'settings');
    const fixture = new URL('../data/positions_brokerage_gbk.csv', import.meta.url);
    await page.locator('input[name="import_file"]').setInputFiles(fixture.pathname);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('将导入 3 只股票，0 只已存在将跳过').waitFor();
    await dialog.getByText('3 个股票代码将改写为标准形式').waitFor();
    await dialog.getByText('跳过 1 行没有股票代码的行（如合计行）').waitFor();
    await dialog.getByText('识别的列: 证券代码 → 代码、证券名称 → 名称、股票余额 → 数量、参考成本价 → 成本价').waitFor();
    await dialog.getByRole('button', { name: '确认导入' }).click();
    await page.getByText('已导入 3 只股票').waitFor();
    const stored = await server.invoke('get_stocks');
    assert.deepEqual(
      stored.map((s) => [s.code, s.name, s.quantity]),
      [
        ['bj920118', '太湖远大', 200],
        ['sh600900', '长江电力', 1000],
        ['sz000651', '格力电器', 500],
      ],
    );
  } finally {
    await app.close();
  }
});
