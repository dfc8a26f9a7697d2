// Entering and finding stocks: codes as people type them, names filled in from the quote
// service's stand-in, search, groups and the keyboard.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { namespaceSkip, quoteStandIn } from './quote-namespace.mjs';
import {
  chooseGroup, chosenGroup, groupTab, groupTabs, launchBrowser, openApp, pageInvoke, reopenWatchlist, screenshot, setUp,
  setUpWithoutQuotes, shownCodes, showPage, sleep,
} from './support.mjs';

const CODE = '股票代码 * (如 sh600519)';
// The dialog's question for the name of `code`, told apart from the page's own fetches
// (the list and the index strip), which the watchlist starts on its own schedule.
const nameQuestion = (code) => (request) =>
  request.url().endsWith('/invoke/fetch_quotes') && JSON.parse(request.postData() ?? '{}').codes?.join() === code;
const nameAnswer = (code) => (response) => nameQuestion(code)(response.request());

describe('with the quote stand-in', { skip: namespaceSkip }, () => {
  const standIn = quoteStandIn('moravik-entry');

  test('a typed code is stored in its canonical form, the name filled in, duplicates refused', async () => {
    const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs });
    const { page, commands } = app;
    try {
      await setUp(page);
      await page.getByRole('button', { name: '添加', exact: true }).click();
      // Every field is labelled above itself.
      for (const label of ['代码', '名称', '分组', '成本价', '持仓数量', '备注']) {
        await page.getByLabel(label, { exact: true }).waitFor();
      }
      const name = page.getByLabel('名称', { exact: true });

      // Leaving the code field shows the stored form and asks the service for the name.
      await page.getByLabel('代码', { exact: true }).fill(' 600519 ');
      const asked = page.waitForRequest(nameQuestion('sh600519'));
      await name.focus();
      assert.deepEqual(JSON.parse((await asked).postData()), { codes: ['sh600519'] });
      assert.equal(await page.getByLabel('代码', { exact: true }).inputValue(), 'sh600519');
      await page.waitForFunction(() => document.querySelector('input[name="name"]').value === '贵州茅台');
      await screenshot(page, 'stock-dialog-filled');

      const created = page.waitForRequest('**/invoke/create_stock');
      await page.getByRole('button', { name: '保存' }).click();
      assert.deepEqual(JSON.parse((await created).postData()).req,
        { group_name: '自选', quantity: 0, cost_price: 0, code: 'sh600519', name: '贵州茅台' });
      await page.locator('.stock-row[data-code="sh600519"]').waitFor();

      // Deleted, its price changed, added again with the name typed first (so the dialog
      // asks nothing): the row asks for a fresh quote rather than showing the first answer.
      const reloaded = page.waitForResponse((r) => r.url().endsWith('/invoke/fetch_quotes'));
      await page.getByRole('button', { name: '删除 sh600519' }).click();
      await reloaded;
      standIn.send('price sh600519 1600');
      await page.getByRole('button', { name: '添加', exact: true }).click();
      await name.fill('贵州茅台');
      await page.getByLabel('代码', { exact: true }).fill('sh600519');
      const fresh = page.waitForRequest(nameQuestion('sh600519'));
      await page.getByRole('button', { name: '保存' }).click();
      await fresh;
      await page.waitForFunction(
        () => document.querySelector('.stock-row[data-code="sh600519"] .cell-price')?.textContent === '1600.00',
      );
      standIn.send('price sh600519 1520.5');

      // A code the service does not know: a note under the field, the name left to the user.
      await page.getByRole('button', { name: '添加', exact: true }).click();
      await page.getByLabel('代码', { exact: true }).fill('601988');
      const unknown = page.waitForResponse(nameAnswer('sh601988'));
      await page.getByLabel('代码', { exact: true }).press('Enter');
      await unknown;
      await page.getByRole('alert').filter({ hasText: '未找到该股票' }).waitFor();
      assert.equal(await name.inputValue(), '');
      assert.equal(await page.locator('.dialog-panel').count(), 1, 'Enter asked for the name, it did not save');

      // The same stock again in the same group is refused in the dialog; in another group it is not.
      await name.fill('茅台');
      await page.getByLabel('代码', { exact: true }).fill('SH600519');
      const before = commands.filter((c) => c === 'create_stock').length;
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByRole('alert').filter({ hasText: '该分组已有此股票' }).waitFor();
      assert.equal(commands.filter((c) => c === 'create_stock').length, before);
      await page.getByLabel('分组', { exact: true }).fill('长线');
      await name.press('Enter');
      await page.locator('.dialog-panel').waitFor({ state: 'detached' });
      const list = await pageInvoke(page, 'get_stocks', {});
      assert.deepEqual(list.map((s) => [s.group_name, s.code, s.name]),
        [['自选', 'sh600519', '贵州茅台'], ['长线', 'sh600519', '茅台']]);
    } finally {
      await app.close();
    }
  });
});

describe('without the quote service', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('a code that is no stock code is refused; an unreachable service leaves the name to the user', async () => {
    const app = await openApp(browser);
    const { page, commands } = app;
    try {
      // The index strip's failed fetch says so first: any notice seen below is the dialog's.
      await setUpWithoutQuotes(page);
      await page.getByRole('button', { name: '添加', exact: true }).click();
      await page.getByLabel('代码', { exact: true }).fill('1234');
      await page.getByLabel('名称', { exact: true }).fill('某股票');
      await page.getByRole('button', { name: '保存' }).click();
      await page.getByRole('alert').filter({ hasText: '股票代码格式不正确' }).waitFor();
      assert.ok(!commands.includes('create_stock'));

      // Here the service cannot be reached: no message, the name stays empty for typing.
      await page.getByLabel('名称', { exact: true }).fill('');
      await page.getByLabel('代码', { exact: true }).fill('600036');
      const failed = page.waitForResponse(nameAnswer('sh600036'));
      await page.getByLabel('名称', { exact: true }).focus();
      assert.equal((await failed).status(), 400);
      await sleep(200);
      assert.equal(await page.getByRole('alert').count(), 0);
      assert.equal(await page.locator('.error-toast').count(), 0);
      assert.equal(await page.getByLabel('名称', { exact: true }).inputValue(), '');
    } finally {
      await app.close();
    }
  });

  test('search by code, name and pinyin, together with the group filter', async () => {
    const app = await openApp(browser);
    const { page } = app;
    try {
      await setUp(page);
      for (const [code, name, group_name] of [
        ['sh600036', '招商银行', '银行'],
        ['sz000001', '平安银行', '银行'],
        ['sh600519', '贵州茅台', '白酒'],
        ['sh600132', '重庆啤酒', '白酒'],
      ]) {
        await app.server.invoke('create_stock', { req: { code, name, group_name } });
      }
      await reopenWatchlist(page);

      const search = page.getByPlaceholder('搜索代码、名称或拼音');
      const expectRows = async (query, codes) => {
        await search.fill(query);
        await page.waitForFunction(
          (n) => document.querySelectorAll('.stock-row').length === n,
          codes.length,
        );
        assert.deepEqual((await shownCodes(page)).sort(), [...codes].sort(), query);
      };
      await expectRows('600', ['sh600036', 'sh600519', 'sh600132']);
      await expectRows('sz0', ['sz000001']);
      await expectRows('茅台', ['sh600519']);
      await expectRows('zsyh', ['sh600036']);
      await expectRows('zsyx', ['sh600036']);
      await expectRows('cqpj', ['sh600132']);
      await expectRows('YH', ['sh600036', 'sz000001']);
      await expectRows('guizhou', ['sh600519']);

      // The group filter and the search narrow together.
      await chooseGroup(page, '白酒');
      await expectRows('yh', []);
      await page.getByText('无匹配的股票').waitFor();
      await expectRows('', ['sh600519', 'sh600132']);
      await chooseGroup(page, '');
      await expectRows('', ['sh600036', 'sz000001', 'sh600519', 'sh600132']);
    } finally {
      await app.close();
    }
  });

  test('renaming a group from its tab\'s menu moves its stocks; the chosen tab and the dashboard follow', async () => {
    const app = await openApp(browser);
    const { page } = app;
    try {
      await setUp(page);
      for (const [code, name, group_name] of [
        ['sh600036', '招商银行', '银行'],
        ['sz000001', '平安银行', '银行'],
        ['sh600519', '贵州茅台', '白酒'],
      ]) {
        await app.server.invoke('create_stock', { req: { code, name, group_name, cost_price: 10, quantity: 100 } });
      }
      await reopenWatchlist(page);

      // 全部 has no menu; a group's tab opens its own by Shift+F10.
      assert.equal(await groupTab(page, '').getAttribute('aria-haspopup'), null);
      const rename = async (group) => {
        await groupTab(page, group).press('Shift+F10');
        await page.getByRole('menuitem', { name: '重命名' }).click();
      };
      await chooseGroup(page, '银行');
      await rename('银行');
      const field = page.getByLabel('新分组名');
      assert.equal(await field.inputValue(), '银行');

      // An empty name is refused in the dialog; Esc leaves without renaming.
      await field.fill('  ');
      await field.press('Enter');
      await page.getByRole('alert').filter({ hasText: '分组名不能为空' }).waitFor();
      await field.press('Escape');
      await page.locator('.dialog-panel').waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement.dataset.group), '银行');
      assert.deepEqual([...new Set((await app.server.invoke('get_stocks')).map((s) => s.group_name))].sort(),
        ['白酒', '银行']);

      await rename('银行');
      await page.getByLabel('新分组名').fill('金融');
      const sent = page.waitForRequest('**/invoke/rename_group');
      await page.getByRole('button', { name: '保存' }).click();
      assert.deepEqual(JSON.parse((await sent).postData()), { from: '银行', to: '金融' });
      await page.locator('.dialog-panel').waitFor({ state: 'detached' });
      await groupTab(page, '金融').waitFor();
      assert.equal(await chosenGroup(page), '金融');
      assert.deepEqual((await shownCodes(page)).sort(), ['sh600036', 'sz000001']);
      assert.deepEqual(await groupTabs(page), ['全部', '白酒', '金融']);

      // Renaming onto an existing group merges the two, and says so first.
      await rename('金融');
      await page.getByLabel('新分组名').fill('白酒');
      await page.getByText('已有分组“白酒”，两组将合并').waitFor();
      await page.getByLabel('新分组名').press('Enter');
      await page.locator('.dialog-panel').waitFor({ state: 'detached' });
      await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 3);
      assert.equal(await chosenGroup(page), '白酒');
      assert.deepEqual(await groupTabs(page), ['全部', '白酒']);

      await showPage(page, 'dashboard');
      await page.getByText('分组概览').waitFor();
      assert.deepEqual(await page.locator('.overview-row span').allInnerTexts(), [
        '白酒',
        '3 只',
        '成本 ¥3000.00',
        '市值 --',
        '盈亏 --',
        '今日 --',
        '--',
      ]);
    } finally {
      await app.close();
    }
  });

  test('keyboard: "/" searches, a typed digit or letter starts adding with it, Esc closes without saving, Enter saves (offline: a typed code)', async () => {
    const app = await openApp(browser);
    const { page, commands } = app;
    try {
      await setUp(page);
      await page.getByText('暂无自选股').waitFor();

      await page.keyboard.press('/');
      assert.equal(await page.evaluate(() => document.activeElement.placeholder), '搜索代码、名称或拼音');
      assert.equal(await page.getByPlaceholder('搜索代码、名称或拼音').inputValue(), '', '"/" is not typed');
      // In a field, "n" is a letter like any other.
      await page.keyboard.press('n');
      assert.equal(await page.getByPlaceholder('搜索代码、名称或拼音').inputValue(), 'n');
      assert.equal(await page.locator('.dialog-panel').count(), 0);
      await page.getByPlaceholder('搜索代码、名称或拼音').fill('');
      await page.locator('.page-title').click();

      await page.keyboard.press('s');
      await page.getByRole('heading', { name: '添加自选股' }).waitFor();
      // The code field has the focus and the first character: typing goes straight on.
      await page.keyboard.type('z000001');
      assert.equal(await page.getByLabel('代码', { exact: true }).inputValue(), 'sz000001');
      await page.getByLabel('名称', { exact: true }).fill('平安银行');
      await page.keyboard.press('Escape');
      await page.locator('.dialog-panel').waitFor({ state: 'detached' });
      assert.ok(!commands.includes('create_stock'));

      await page.keyboard.press('0');
      await page.getByRole('heading', { name: '添加自选股' }).waitFor();
      await page.keyboard.type('00001');
      // No suggestion service here: nothing is offered, and the typed code is kept.
      await page.waitForTimeout(400);
      assert.equal(await page.locator('#stock-suggestions').count(), 0);
      await page.getByLabel('名称', { exact: true }).fill('平安银行');
      await page.getByLabel('备注').fill('长期');
      await page.getByLabel('备注').press('Enter');
      await page.locator('.stock-row[data-code="sz000001"]').waitFor();
      assert.equal(await page.locator('.dialog-panel').count(), 0);
      assert.equal((await app.server.invoke('get_stocks'))[0].notes, '长期');
    } finally {
      await app.close();
    }
  });
});
