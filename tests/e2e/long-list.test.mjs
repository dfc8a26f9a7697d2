// A long watchlist keeps only the rows near the view in the document, yet every stock can
// be scrolled to, rows sit where the whole list would put them, the keyboard walks on past
// the first screen, and the group filter still works.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chooseGroup, launchBrowser, openApp, reopenWatchlist, setUp } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const COUNT = 2000;
const MAX_ROWS_IN_DOM = 300;

async function seed(server) {
  let next = 0;
  const worker = async () => {
    while (next < COUNT) {
      const i = next++;
      const code = `${i % 2 ? 'sz' : 'sh'}${String(i).padStart(6, '0')}`;
      await server.invoke('create_stock', {
        req: { code, name: `股票${i}`, group_name: `分组${i % 4}`, cost_price: 1, quantity: 1 },
      });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

// The codes of the rows that can be seen in the scrolling page, top to bottom, and how
// many rows the document holds.
const inView = (page) =>
  page.evaluate(() => {
    const scroller = document.querySelector('.watchlist-page');
    const box = scroller.getBoundingClientRect();
    const rows = [...document.querySelectorAll('.stock-row')];
    const seen = rows
      .map((row) => ({ code: row.dataset.code, rect: row.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > box.top + 1 && rect.top < box.bottom - 1)
      .sort((a, b) => a.rect.top - b.rect.top);
    // Rows may not overlap: each starts below the end of the one above it.
    const overlaps = seen.some((r, i) => i > 0 && r.rect.top < seen[i - 1].rect.bottom - 0.5);
    return { codes: seen.map((r) => r.code), rows: rows.length, overlaps };
  });

test('2,000 stocks: a few hundred rows in the document, every stock reachable in order', async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    await setUp(page);
    await seed(app.server);
    const order = (await app.server.invoke('get_stocks')).map((s) => s.code);
    assert.equal(order.length, COUNT);
    // Back to the watchlist: it loads the seeded list.
    await reopenWatchlist(page);

    const scroller = page.locator('.watchlist-page');
    const height = await scroller.evaluate((el) => el.clientHeight);
    const seen = new Set();
    let position = 0;
    for (;;) {
      await scroller.evaluate((el, top) => (el.scrollTop = top), position);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const view = await inView(page);
      assert.ok(view.rows <= MAX_ROWS_IN_DOM, `${view.rows} rows in the document at ${position}px`);
      assert.ok(!view.overlaps, `rows overlap at ${position}px`);
      assert.ok(view.codes.length > 0, `nothing in view at ${position}px`);
      // What is seen is a stretch of the list in its order.
      const first = order.indexOf(view.codes[0]);
      assert.deepEqual(view.codes, order.slice(first, first + view.codes.length), `at ${position}px`);
      for (const code of view.codes) seen.add(code);
      const end = await scroller.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
      if (end) break;
      position += height - 60;  // an overlap of a row, so that none is passed over
    }
    assert.equal(seen.size, COUNT, 'every stock was seen once scrolled to');
    assert.equal((await inView(page)).codes.at(-1), order.at(-1));

    // The group filter: only that group's rows, still a few hundred at most.
    await scroller.evaluate((el) => (el.scrollTop = 0));
    await chooseGroup(page, '分组3');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const group = (await app.server.invoke('get_stocks')).filter((s) => s.group_name === '分组3').map((s) => s.code);
    const filtered = await inView(page);
    assert.ok(filtered.rows <= MAX_ROWS_IN_DOM);
    assert.deepEqual(filtered.codes, group.slice(0, filtered.codes.length));
  } finally {
    await app.close();
  }
});

test('Tab walks the rows\' buttons past the first screen, each scrolled into view', async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    await setUp(page);
    await seed(app.server);
    const order = (await app.server.invoke('get_stocks')).map((s) => s.code);
    await reopenWatchlist(page);
    const initialRows = await page.locator('.stock-row').count();

    await page.getByRole('button', { name: `编辑 ${order[0]}` }).focus();
    // Four stops a row: the row itself (Enter opens the stock), then its buttons for
    // alerts, edit and delete; the walk starts on the first row's edit.
    const STOPS = [null, '提醒', '编辑', '删除'];
    const stopAt = (at) => {
      const code = order[Math.floor(at / STOPS.length)];
      const button = STOPS[at % STOPS.length];
      return button ? `${button} ${code}` : code;
    };
    const steps = STOPS.length * (initialRows + 20);
    for (let i = 1; i <= steps; i += 1) {
      await page.keyboard.press('Tab');
      const expected = stopAt(i + 2);
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        const scroller = document.querySelector('.watchlist-page').getBoundingClientRect();
        const rect = el.getBoundingClientRect();
        return {
          // A row is named by its code and name; the code is what tells it apart here.
          name: el.classList.contains('stock-row') ? el.dataset.code : el.getAttribute('aria-label'),
          visible: rect.top >= scroller.top - 1 && rect.bottom <= scroller.bottom + 1,
        };
      });
      assert.equal(focused.name, expected, `after ${i} presses of Tab`);
      assert.ok(focused.visible, `${expected} is focused out of view`);
    }
    assert.ok((await page.locator('.stock-row').count()) <= MAX_ROWS_IN_DOM);

    // Scrolled far away with the mouse, the focused row stays in the document, and the next
    // Tab lands on a row's button, not on the page itself.
    await page.locator('.watchlist-page').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const name = () => page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? '');
    assert.equal(await name(), `编辑 ${order[steps / STOPS.length]}`);
    await page.keyboard.press('Tab');
    assert.match(await name(), /^((提醒|编辑|删除) )?s[hz]\d{6}/);
  } finally {
    await app.close();
  }
});
