// The group tabs: a new empty group, moving tabs by their menu, by the keyboard and by
// dragging, deleting a group (its entries moved to 自选, or deleted after its name is
// typed), the order kept through a reload, and the strip at a narrow window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  PASSWORD, chooseGroup, chosenGroup, groupTab, groupTabs, launchBrowser, openApp, reopenWatchlist, screenshot,
  setUp, shownCodes,
} from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const summaryCount = (page) => page.locator('.summary-count').innerText();
// The list and the groups come in two answers: waits for the tabs to settle on `names`.
const untilTabs = (page, names) =>
  page.waitForFunction(
    (want) => [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent).join('|') === want,
    names.join('|'),
  );
const sent = async (request) => JSON.parse((await request).postData());

async function menuItem(page, group, item) {
  await groupTab(page, group).locator('.group-tab-more').click();
  await page.getByRole('menuitem', { name: item }).click();
}

test('create an empty group, move and drag tabs, delete a group into 自选; the order outlasts a reload', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await setUp(page);
    for (const [code, name, group_name] of [
      ['sh600519', '贵州茅台', '白酒'],
      ['sz000001', '平安银行', '银行'],
      ['sh600036', '招商银行', '银行'],
    ]) {
      await server.invoke('create_stock', { req: { code, name, group_name } });
    }
    await reopenWatchlist(page);
    assert.deepEqual(await groupTabs(page), ['全部', '白酒', '银行']);
    assert.equal(await page.locator('.summary-count').count(), 0, 'all shown: no count');

    // "+" asks for a name: an empty one and one in use are refused by the field.
    await page.getByRole('button', { name: '新建分组' }).click();
    const field = page.getByLabel('分组名', { exact: true });
    await field.press('Enter');
    await page.getByRole('alert').filter({ hasText: '分组名不能为空' }).waitFor();
    await field.fill('银行');
    await field.press('Enter');
    await page.getByRole('alert').filter({ hasText: '分组已存在' }).waitFor();
    await field.fill(' 观察 ');
    await page.getByRole('button', { name: '保存' }).click();
    await page.locator('.dialog-panel').waitFor({ state: 'detached' });
    // The new tab comes last and is chosen: an empty list, "0/3 只".
    assert.deepEqual(await groupTabs(page), ['全部', '白酒', '银行', '观察']);
    assert.equal(await chosenGroup(page), '观察');
    await page.getByText('暂无自选股').waitFor();
    assert.equal(await summaryCount(page), '0/3 只');
    assert.deepEqual(await server.invoke('get_groups'), ['白酒', '银行', '观察']);
    // An entry added now goes into the chosen group.
    await page.getByRole('button', { name: '添加第一只股票' }).click();
    assert.equal(await page.getByLabel('分组', { exact: true }).inputValue(), '观察');
    await page.keyboard.press('Escape');
    await page.locator('.dialog-panel').waitFor({ state: 'detached' });

    // Its menu moves it left; the first tab cannot go further left.
    let order = page.waitForRequest('**/invoke/set_group_order');
    await menuItem(page, '观察', '左移');
    assert.deepEqual(await sent(order), { names: ['白酒', '观察', '银行'] });
    assert.deepEqual(await groupTabs(page), ['全部', '白酒', '观察', '银行']);
    await groupTab(page, '白酒').press('Shift+F10');
    assert.ok(await page.getByRole('menuitem', { name: '左移' }).isDisabled());
    await page.keyboard.press('Escape');
    assert.equal(await page.getByRole('menu').count(), 0);

    // The keys: → moves the focus, Enter chooses; the summary says what it covers.
    await groupTab(page, '白酒').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await chosenGroup(page), '银行');
    assert.deepEqual((await shownCodes(page)).sort(), ['sh600036', 'sz000001']);
    assert.equal(await summaryCount(page), '2/3 只');
    // Shift+F10, ↓ to the third item, Enter: 左移 by the keyboard alone.
    order = page.waitForRequest('**/invoke/set_group_order');
    await page.keyboard.press('Shift+F10');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(order), { names: ['白酒', '银行', '观察'] });
    await page.waitForFunction(() => document.activeElement?.dataset.group === '银行');

    // Dragging 观察 onto the left half of 白酒 puts it first.
    order = page.waitForRequest('**/invoke/set_group_order');
    const target = await groupTab(page, '白酒').boundingBox();
    await groupTab(page, '观察').dragTo(groupTab(page, '白酒'), { targetPosition: { x: 4, y: target.height / 2 } });
    assert.deepEqual(await sent(order), { names: ['观察', '白酒', '银行'] });
    assert.deepEqual(await groupTabs(page), ['全部', '观察', '白酒', '银行']);

    // Deleting with the entries asks for the group's name first; cancelled here.
    await menuItem(page, '白酒', '删除');
    await page.getByText('分组“白酒”中有 1 只股票。').waitFor();
    await page.getByLabel('一并删除（无法撤销）').check();
    const confirm = page.getByRole('button', { name: '删除分组' });
    assert.ok(await confirm.isDisabled());
    await page.getByLabel('请输入分组名“白酒”以确认').fill('白');
    assert.ok(await confirm.isDisabled());
    await page.getByLabel('请输入分组名“白酒”以确认').fill('白酒');
    assert.ok(await confirm.isEnabled());
    await page.getByRole('button', { name: '取消' }).click();
    await page.locator('.dialog-panel').waitFor({ state: 'detached' });

    // Deleting the chosen 银行, its entries moved to 自选: back to 全部, nothing lost.
    await menuItem(page, '银行', '删除');
    await page.getByText('分组“银行”中有 2 只股票。').waitFor();
    assert.ok(await page.getByLabel('移到“自选”').isChecked());
    const deleted = page.waitForResponse('**/invoke/delete_group');
    await page.getByRole('button', { name: '删除分组' }).click();
    assert.deepEqual(await sent((await deleted).request()), { name: '银行', delete_entries: false });
    await page.locator('.dialog-panel').waitFor({ state: 'detached' });
    await untilTabs(page, ['全部', '观察', '白酒', '自选']);
    assert.equal(await chosenGroup(page), '全部');
    assert.equal((await shownCodes(page)).length, 3);
    const groupsOf = Object.fromEntries((await server.invoke('get_stocks')).map((s) => [s.code, s.group_name]));
    assert.deepEqual(groupsOf, { sh600519: '白酒', sz000001: '自选', sh600036: '自选' });
    await screenshot(page, 'group-tabs');

    // A reload asks for the password again; the tabs come back in their order.
    await page.reload();
    const unlock = page.getByPlaceholder('主密码', { exact: true });
    await unlock.fill(PASSWORD);
    await unlock.press('Enter');
    await page.locator('.stock-row').first().waitFor();
    await untilTabs(page, ['全部', '观察', '白酒', '自选']);
  } finally {
    await app.close();
  }
});

test('at 800×560 many groups scroll sideways on one line, the chosen tab in view', async () => {
  const app = await openApp(browser);
  const { page, server } = app;
  try {
    await page.setViewportSize({ width: 800, height: 560 });
    await setUp(page);
    await server.invoke('create_stock', { req: { code: 'sh600519', name: '贵州茅台', group_name: '白酒' } });
    // Stored groups come first, then 白酒, which only its entry names.
    for (let i = 1; i <= 14; i += 1) await server.invoke('create_group', { name: `分组${i}` });
    await reopenWatchlist(page);
    await groupTab(page, '分组14').waitFor();
    const strip = page.getByRole('tablist', { name: '分组筛选' });
    const fit = await page.evaluate(() => {
      const list = document.querySelector('[role="tablist"]');
      const row = document.querySelector('.filter-row').getBoundingClientRect();
      const search = document.querySelector('.search-field').getBoundingClientRect();
      return { overflows: list.scrollWidth > list.clientWidth, rowHeight: row.height, searchRight: search.right };
    });
    assert.ok(fit.overflows, 'the strip is wider than its room');
    assert.ok(fit.rowHeight <= 40, `the filter row is ${fit.rowHeight}px high`);
    assert.ok(fit.searchRight <= 800, 'the search field stays in the window');

    // End, then Enter: the last tab is chosen and scrolled into the strip's view.
    await groupTab(page, '').focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    assert.equal(await chosenGroup(page), '白酒');
    const inView = await strip.evaluate((list) => {
      const tab = list.querySelector('[aria-selected="true"]').getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return tab.left >= box.left - 1 && tab.right <= box.right + 1;
    });
    assert.ok(inView, 'the chosen tab is in view');
    await screenshot(page, 'group-tabs-800');
    await chooseGroup(page, '');
  } finally {
    await app.close();
  }
});
