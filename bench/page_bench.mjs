// The page in Debian's chromium against `moravik --serve`, timed with the page's own
// Performance API: marks at the moment an input event happened (its timeStamp) or at the
// moment the get_stocks answer was read, and a mark once the rows that follow have been
// painted (the first task after the next animation frame). Prints one JSON object.
//
//   node bench/page_bench.mjs [--runs N]      (MORAVIK_EXECUTABLE names the executable)
//
// Uses the end-to-end tests' helpers and their playwright-core (npm ci in tests/e2e).
import { launchBrowser, startBackend, PASSWORD } from '../tests/e2e/support.mjs';
import { chooseGroup, GROUPS, median, pageScript, seed } from './page_common.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Math.max(1, Number(process.argv[runsArg + 1])) : 7;
const SIZES = [100, 10000];

const summary = (xs) => ({ median: median(xs), min: Math.min(...xs), max: Math.max(...xs), runs: xs });

async function measureSize(browser, count) {
  const server = await startBackend();
  try {
    await seed(server, count);
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(pageScript(['get_stocks']));
    const page = await context.newPage();
    await page.goto(server.url);
    const out = { unlock: [], to_watchlist: [], filter: [] };
    const nav = (key) => page.locator(`.nav-item[data-page="${key}"]`);
    for (let run = 0; run < RUNS; run++) {
      // Unlock: from the get_stocks answer to the rows painted.
      await page.getByPlaceholder('主密码').waitFor();
      await page.evaluate(() => window.__benchArm());
      await page.getByPlaceholder('主密码').fill(PASSWORD);
      await page.getByPlaceholder('主密码').press('Enter');
      out.unlock.push(await page.evaluate(() => window.__benchSince('bench:get_stocks')));

      // Dashboard → watchlist: from the click to the rows painted.
      await nav('dashboard').click();
      await page.locator('.dashboard-page .card').first().waitFor();
      await page.evaluate(() => window.__benchArm('bench:input'));
      await nav('stocks').click();
      out.to_watchlist.push(await page.evaluate(() => window.__benchSince('bench:input')));

      // A group filter change: from the click on the group's tab (or the change of the
      // older layout's drop-down) to the rows painted.
      await page.evaluate(() => window.__benchArm('bench:input'));
      await chooseGroup(page, `分组${1 + (run % (GROUPS - 1))}`);
      out.filter.push(await page.evaluate(() => window.__benchSince('bench:input')));
      await page.evaluate(() => window.__benchArm());
      await chooseGroup(page, '');
      await page.evaluate(() => window.__benchPainted);

      await page.locator('.nav-lock').click();
    }
    // Scrolling the whole list: frame intervals at 200 px a frame.
    await page.getByPlaceholder('主密码').fill(PASSWORD);
    await page.getByPlaceholder('主密码').press('Enter');
    await page.locator('.stock-row').first().waitFor();
    const intervals = (await page.evaluate(() => window.__benchScroll(200, 240))).sort((a, b) => a - b);
    const rowsInDom = await page.locator('.stock-row').count();
    await context.close();
    return {
      unlock_answer_to_rows_ms: summary(out.unlock),
      dashboard_to_watchlist_ms: summary(out.to_watchlist),
      filter_change_ms: summary(out.filter),
      scroll_frame_ms: {
        median: intervals[Math.floor(intervals.length / 2)],
        p95: intervals[Math.floor(intervals.length * 0.95)],
        max: intervals[intervals.length - 1],
        frames: intervals.length,
      },
      rows_in_dom: rowsInDom,
    };
  } finally {
    await server.stop();
  }
}

const browser = await launchBrowser();
try {
  const result = { runs: RUNS };
  for (const count of SIZES) result[`stocks_${count}`] = await measureSize(browser, count);
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
}
