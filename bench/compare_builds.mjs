// Two builds of Moravik side by side in Debian's chromium, each with the same long
// watchlist, measured in interleaved runs so that both see the same moments of a busy
// machine: unlock (the Enter key to the first rows painted), the get_stocks answer to
// the rows painted, a switch of group, and the frame intervals while the list scrolls.
// Prints one Markdown table: each figure of the second build beside the first's.
//
//   node bench/compare_builds.mjs BASE_EXECUTABLE NEW_EXECUTABLE [--count N] [--runs N]
//       [--budget RATIO] [--labels base,new]
//
// The new build shows every optional column of the list when it has a column chooser.
// Uses the end-to-end tests' helpers and their playwright-core (npm ci in tests/e2e).
import path from 'node:path';
import { launchBrowser, startBackend, PASSWORD } from '../tests/e2e/support.mjs';
import { chooseGroup, GROUPS, median, pageScript, seed } from './page_common.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const [value] = args.splice(at, 2).slice(1);
  return value;
};
const COUNT = Number(option('--count', 10000));
const RUNS = Math.max(1, Number(option('--runs', 5)));
const BUDGET = Number(option('--budget', 1.2));
const LABELS = option('--labels', 'base,new').split(',');
if (args.length !== 2) {
  console.error('usage: node bench/compare_builds.mjs BASE_EXECUTABLE NEW_EXECUTABLE [--count N] [--runs N]');
  process.exit(2);
}
const EXECUTABLES = args.map((a) => path.resolve(a));
const ALL_COLUMNS =
  'price,change,percent,open,high,low,prevClose,volume,amount,amplitude,cost,quantity,marketValue,profit,profitPercent,todayProfit';

async function open(browser, executable) {
  const server = await startBackend({ executable });
  await seed(server, COUNT, ALL_COLUMNS);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(pageScript(['get_stocks']));
  const page = await context.newPage();
  await page.goto(server.url);
  return { server, context, page, unlock: [], answer: [], group: [], frames: [] };
}

async function measureRun(build, run) {
  const { page } = build;
  const field = page.getByPlaceholder('主密码', { exact: true });
  await field.waitFor();
  await field.fill(PASSWORD);
  await page.evaluate(() => window.__benchArm());
  await field.press('Enter');
  build.unlock.push(await page.evaluate(() => window.__benchSince('bench:input')));
  build.answer.push(await page.evaluate(() => window.__benchSince('bench:get_stocks')));
  // Whichever page the build opens on, the list is where the rest happens.
  const nav = page.locator('.nav-item[data-page="stocks"]');
  if (await nav.count()) {
    await page.evaluate(() => window.__benchArm());
    await nav.click();
    await page.evaluate(() => Promise.race([window.__benchPainted, new Promise((r) => setTimeout(r, 2000))]));
  }
  await page.locator('.stock-row').first().waitFor();
  await page.evaluate(() => window.__benchArm('bench:input'));
  await chooseGroup(page, `分组${1 + (run % (GROUPS - 1))}`);
  build.group.push(await page.evaluate(() => window.__benchSince('bench:input')));
  await page.evaluate(() => window.__benchArm());
  await chooseGroup(page, '');
  await page.evaluate(() => window.__benchPainted);
  build.frames.push(...(await page.evaluate(() => window.__benchScroll(150, 120))));
  await page.locator('.nav-lock').click();
}

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

const browser = await launchBrowser();
const builds = [];
try {
  for (const executable of EXECUTABLES) builds.push(await open(browser, executable));
  for (let run = 0; run < RUNS; run++) {
    // Alternating which build goes first, so neither always meets a warmer machine.
    const order = run % 2 ? [...builds].reverse() : builds;
    for (const build of order) await measureRun(build, run);
  }
  const [base, next] = builds;
  const rows = [
    ['unlock: Enter → first rows painted (median ms)', median(base.unlock), median(next.unlock)],
    ['get_stocks answer → rows painted (median ms)', median(base.answer), median(next.answer)],
    ['group switch → rows painted (median ms)', median(base.group), median(next.group)],
    ['scroll frame interval (median ms)', median(base.frames), median(next.frames)],
    ['scroll frame interval (p95 ms)', p95(base.frames), p95(next.frames)],
  ];
  console.log(`${COUNT} entries, ${RUNS} interleaved runs; budget: ${LABELS[1]} within ${BUDGET} × ${LABELS[0]}\n`);
  console.log(`| figure | ${LABELS[0]} | ${LABELS[1]} | ratio | holds |`);
  console.log('|---|---:|---:|---:|:---:|');
  for (const [name, a, b] of rows) {
    const ratio = b / a;
    console.log(`| ${name} | ${a.toFixed(1)} | ${b.toFixed(1)} | ${ratio.toFixed(2)} | ${ratio <= BUDGET ? 'yes' : 'no'} |`);
  }
} finally {
  for (const build of builds) {
    await build.context.close();
    await build.server.stop();
  }
  await browser.close();
}
