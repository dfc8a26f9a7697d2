// Deleting a watchlist row offers to take it back for 8 s: the entry returns as it was,
// with the alerts that the last entry of its code took away. No quote service answers;
// the names are the entries' own. Time runs on playwright's clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { CLOSED, launchBrowser, openApp, reopenWatchlist, screenshot, setUp, shownCodes } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const MOUTAI = { code: 'sh600519', name: '贵州茅台', group_name: '重仓', cost_price: 1520.5, quantity: 300, notes: '长线' };
const OTHERS = [
  { code: 'sz000001', name: '平安银行', group_name: '自选', cost_price: 0, quantity: 0, notes: '' },
  { code: 'sh601318', name: '中国平安', group_name: '自选', cost_price: 45.2, quantity: 1000, notes: '' },
  { code: 'sz000858', name: '五粮液', group_name: '自选', cost_price: 0, quantity: 0, notes: '' },
];
const ENTRY_FIELDS = ['code', 'name', 'group_name', 'cost_price', 'quantity', 'notes'];
const entry = (s) => Object.fromEntries(ENTRY_FIELDS.map((k) => [k, s[k]]));
const alertFields = (alerts) =>
  alerts.map(({ code, kind, threshold, enabled }) => ({ code, kind, threshold, enabled })).sort((a, b) => a.kind.localeCompare(b.kind));

async function seeded() {
  const app = await openApp(browser, { clock: CLOSED });
  const { page, server } = app;
  await setUp(page);
  for (const s of [MOUTAI, ...OTHERS]) await server.invoke('create_stock', { req: s });
  await server.invoke('create_alert', { code: 'sh600519', kind: 'price_above', threshold: 1800 });
  const off = await server.invoke('create_alert', { code: 'sh600519', kind: 'change_below', threshold: -5 });
  await server.invoke('update_alert', { id: off.id, threshold: -5, enabled: false });
  await server.invoke('create_alert', { code: 'sz000001', kind: 'price_below', threshold: 10 });
  await reopenWatchlist(page);
  return app;
}

const row = (page, code) => page.locator(`.stock-row[data-code="${code}"]`);
const storedCodes = async (server) => (await server.invoke('get_stocks')).map((s) => s.code).sort();

test('a deleted row and its alerts come back with 撤销; the notice leaves the last row clear', async () => {
  const app = await seeded();
  const { page, server } = app;
  try {
    const alertsBefore = alertFields(await server.invoke('get_alerts'));
    // Pinned, so that the undo has a place and a pin to give back.
    await server.invoke('pin_stock', { id: (await server.invoke('get_stocks')).find((s) => s.code === 'sh600519').id, pinned: true });
    await reopenWatchlist(page);
    const place = ({ position, pinned }) => ({ position, pinned });
    const placeBefore = place((await server.invoke('get_stocks')).find((s) => s.code === 'sh600519'));
    // Low enough that the list scrolls, so the notice could cover its last row.
    await page.setViewportSize({ width: 1100, height: 420 });

    await row(page, 'sh600519').hover();
    await row(page, 'sh600519').locator('.action-delete').click();
    const notice = page.locator('.undo-notice');
    assert.equal(await notice.innerText(), '已删除 贵州茅台 · 撤销');
    await row(page, 'sh600519').waitFor({ state: 'detached' });
    assert.deepEqual(await storedCodes(server), ['sh601318', 'sz000001', 'sz000858']);
    assert.deepEqual(alertFields(await server.invoke('get_alerts')), alertsBefore.filter((a) => a.code !== 'sh600519'));

    // Scrolled to the end, the last row stands above the notice.
    await page.locator('.page').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    const last = await page.locator('.stock-row').last().boundingBox();
    const box = await notice.boundingBox();
    assert.ok(last.y + last.height <= box.y, `last row ends at ${last.y + last.height}, notice starts at ${box.y}`);
    await screenshot(page, 'undo-notice');

    await notice.getByRole('button', { name: '撤销' }).click();
    await row(page, 'sh600519').locator('.alert-mark').waitFor();
    assert.equal(await notice.count(), 0);
    const restored = (await server.invoke('get_stocks')).find((s) => s.code === 'sh600519');
    assert.deepEqual(entry(restored), MOUTAI);
    assert.deepEqual(place(restored), placeBefore);
    // Both alerts again, the one that was off still off.
    assert.deepEqual(alertFields(await server.invoke('get_alerts')), alertsBefore);
    // The restored row is drawn as a reload draws it.
    const drawn = await shownCodes(page);
    await reopenWatchlist(page);
    assert.deepEqual(await shownCodes(page), drawn);
  } finally {
    await app.close();
  }
});

test('Delete on a focused row deletes it, Ctrl+Z takes it back, and after 8 s it stays deleted', async () => {
  const app = await seeded();
  const { page, server } = app;
  try {
    const notice = page.locator('.undo-notice');
    const focusedCode = () => page.evaluate(() => document.activeElement?.dataset?.code ?? null);

    // The focus goes to the row that takes the deleted one's place.
    const order = await shownCodes(page);
    const at = order.indexOf('sz000001');
    await row(page, 'sz000001').focus();
    await page.keyboard.press('Delete');
    await notice.getByText('已删除 平安银行').waitFor();
    await row(page, 'sz000001').waitFor({ state: 'detached' });
    assert.equal(await focusedCode(), order[at + 1]);

    await page.keyboard.press('Control+z');
    await row(page, 'sz000001').locator('.alert-mark').waitFor();
    assert.equal(await notice.count(), 0);
    assert.deepEqual(await shownCodes(page), order);

    // Not taken back: the notice goes after 8 s and the entry stays gone.
    await row(page, 'sh600519').focus();
    await page.keyboard.press('Delete');
    await notice.getByText('已删除 贵州茅台').waitFor();
    await page.clock.runFor(7000);
    assert.equal(await notice.count(), 1);
    await page.clock.runFor(1500);
    await notice.waitFor({ state: 'detached' });
    await reopenWatchlist(page);
    assert.deepEqual(await storedCodes(server), ['sh601318', 'sz000001', 'sz000858']);
    assert.equal(await row(page, 'sh600519').count(), 0);
    assert.equal((await server.invoke('get_alerts')).filter((a) => a.code === 'sh600519').length, 0);
  } finally {
    await app.close();
  }
});
