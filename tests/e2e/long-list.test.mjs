// A long watchlist keeps only the rows near the view in the document, yet every stock can
// be scrolled to, rows sit where the whole list would put them, the keyboard walks on past
// the first screen, and the group filter still works.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { chooseGroup, createNumbered, launchBrowser, listOrder, openApp, reopenWatchlist, setUp } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const COUNT = 2000;
const MAX_ROWS_IN_DOM = 300;

const seed = (server) => createNumbered(server, COUNT, 4, () => ({ cost_price: 1, quantity: 1 }));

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
    const order = listOrder(await app.server.invoke('get_stocks'));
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
    const group = listOrder((await app.server.invoke('get_stocks')).filter((s) => s.group_name === '分组3'));
    const filtered = await inView(page);
    assert.ok(filtered.rows <= MAX_ROWS_IN_DOM);
    assert.deepEqual(filtered.codes, group.slice(0, filtered.codes.length));
  } finally {
    await app.close();
  }
});

test('the list is one Tab stop; ↓, End, Home and PageDown reach rows past the first screen, each scrolled into view', async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    await setUp(page);
    await seed(app.server);
    const order = listOrder(await app.server.invoke('get_stocks'));
    await reopenWatchlist(page);
    const initialRows = await page.locator('.stock-row').count();

    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const scroller = document.querySelector('.watchlist-page').getBoundingClientRect();
        const rect = el.getBoundingClientRect();
        return {
          // A row is named by its code and name; the code is what tells it apart here.
          name: el.classList.contains('stock-row') ? el.dataset.code : el.getAttribute('aria-label'),
          visible: rect.top >= scroller.top - 1 && rect.bottom <= scroller.bottom + 1,
          stops: [...document.querySelectorAll('.stock-rows [tabindex="0"]')].length,
        };
      });
    const expectFocus = async (code, what) => {
      const now = await focused();
      assert.equal(now.name, code, what);
      assert.ok(now.visible, `${code} is focused out of view (${what})`);
      assert.equal(now.stops, 1, `one Tab stop in the list (${what})`);
    };

    // Into the list with Tab, from the column chooser just above it.
    await page.getByRole('button', { name: '选择列' }).focus();
    await page.keyboard.press('Tab');
    await expectFocus(order[0], 'Tab into the list');

    const steps = initialRows + 20;
    for (let i = 1; i <= steps; i += 1) {
      await page.keyboard.press('ArrowDown');
      await expectFocus(order[i], `after ${i} presses of ↓`);
    }
    assert.ok((await page.locator('.stock-row').count()) <= MAX_ROWS_IN_DOM);

    // A screenful at a time, and both ends of the list.
    await page.keyboard.press('PageDown');
    const paged = order.indexOf((await focused()).name);
    assert.ok(paged > steps + 5 && paged < steps + 40, `PageDown went from ${steps} to ${paged}`);
    await expectFocus(order[paged], 'PageDown');
    await page.keyboard.press('End');
    await expectFocus(order.at(-1), 'End');
    assert.ok((await page.locator('.stock-row').count()) <= MAX_ROWS_IN_DOM);
    await page.keyboard.press('ArrowDown');
    await expectFocus(order.at(-1), '↓ on the last row');
    await page.keyboard.press('Home');
    await expectFocus(order[0], 'Home');
    await page.keyboard.press('End');

    // Scrolled far away with the mouse, the focused row stays in the document: Tab leaves
    // the list at once, and Shift+Tab comes back to that row.
    await page.locator('.watchlist-page').evaluate((el) => (el.scrollTop = 0));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal((await focused()).name, order.at(-1));
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).name, '选择列');
    await page.keyboard.press('Tab');
    await expectFocus(order.at(-1), 'Tab back into the list');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('.stock-rows'))), false, 'Tab leaves the list');
  } finally {
    await app.close();
  }
});
