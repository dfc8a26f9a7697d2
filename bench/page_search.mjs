// The watchlist's search with 10,000 stocks: how long a typed letter takes to show its
// answer, in Debian's chromium against the real executable, and how much of that the
// search itself costs (the same queries through the page's search module in node).
//
//   node bench/page_search.mjs EXECUTABLE [--count N] [--no-browser]
//
// Prints one JSON object on stdout; moravik_bench_table turns it into rows. Needs
// `npm ci` in frontend/ and tests/e2e/ (scripts/bench runs it).
import path from 'node:path';
import { makeSearch } from '../frontend/src/lib/search.js';
import { launchBrowser, setUp, startBackend } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
if (!args[0]) {
  console.error('usage: node bench/page_search.mjs EXECUTABLE [--count N]');
  process.exit(2);
}
// Handed to the backend's start: support.mjs reads MORAVIK_EXECUTABLE when it is
// imported, before this line could set it.
const executable = path.resolve(args[0]);
const at = args.indexOf('--count');
const count = at > 0 ? Number(args[at + 1]) : 10000;

// Names shaped like real ones: a place or a word, then a trade; polyphonic characters
// (行, 长, 重, 厦, 乐) among them, since they are what the pinyin search must get right.
const HEADS = ['贵州', '招商', '平安', '长江', '重庆', '厦门', '中国', '华夏', '东方', '南方', '西部', '广发',
  '兴业', '浦发', '上海', '深圳', '北京', '天津', '四川', '山东', '江苏', '浙江', '安徽', '湖南', '乐山',
  '长城', '海南', '云南', '宁波', '大连', '青岛', '万科', '格力', '美的', '海尔', '伊利', '三一', '比亚迪'];
const TAILS = ['银行', '证券', '电力', '啤酒', '科技', '医药', '能源', '汽车', '化工', '地产', '传媒', '电子',
  '通信', '股份', '控股', '国贸', '茅台', '保险', '钢铁', '煤业', '水泥', '交通', '建设', '旅游', '航空', '食品'];
const GROUPS = ['自选', '重仓', '观察', '长线', '短线', '银行', '白酒', '科技'];

function stocks(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const name = HEADS[(i * 7) % HEADS.length] + TAILS[(i * 11 + Math.floor(i / HEADS.length)) % TAILS.length];
    const code = (i % 2 ? 'sz' : 'sh') + String((i % 2 ? 1 : 600000) + i).padStart(6, '0');
    out.push({ code, name, group_name: GROUPS[i % GROUPS.length] });
  }
  return out;
}

// Typed letter by letter, then taken back: the first letters have the most to sift.
const WORDS = ['zsyh', 'guizhou', 'cqpj', '600', 'xm'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const summary = (xs) => ({ median: median(xs), max: Math.max(...xs), runs: xs });

// The search alone, in node: each word typed into a fresh search, as the page does
// after the list loads. CPU time, like the other in-process figures, so that a busy
// machine does not count.
function searchOnly(list) {
  const times = [];
  for (let round = 0; round < 3; round++) {
    for (const word of WORDS) {
      const search = makeSearch(list);
      for (let n = 1; n <= word.length; n++) {
        const before = process.cpuUsage();
        search(word.slice(0, n));
        const spent = process.cpuUsage(before);
        times.push((spent.user + spent.system) / 1000);
      }
    }
  }
  return summary(times.slice(times.length / 3)); // the first round only warms up
}

async function inBrowser(list) {
  const server = await startBackend({ executable });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    const page = await context.newPage();
    await page.goto(server.url);
    await setUp(page);
    // Seeded through the commands, a few at a time.
    for (let i = 0; i < list.length; i += 4) {
      await Promise.all(list.slice(i, i + 4).map((req) => server.invoke('create_stock', { req })));
    }
    await page.locator('.nav-item[data-page="dashboard"]').click();
    await page.locator('.nav-item[data-page="stocks"]').click();
    await page.locator('.stock-row').first().waitFor({ timeout: 120000 });

    // From the key's event to the first frame painted after the list changed.
    await page.evaluate(() => {
      window.benchTimes = [];
      const field = document.querySelector('.search-field');
      field.addEventListener('keydown', (e) => {
        const pressed = e.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.benchTimes.push(performance.now() - pressed)));
      });
    });
    const field = page.getByPlaceholder('搜索代码、名称或拼音');
    const perLetter = [];
    for (const word of WORDS) {
      await field.fill('');
      await field.focus();
      for (const letter of word) {
        const before = await page.evaluate(() => window.benchTimes.length);
        await page.keyboard.press(letter);
        await page.waitForFunction((b) => window.benchTimes.length > b, before);
      }
      for (let n = word.length; n > 0; n--) {
        const before = await page.evaluate(() => window.benchTimes.length);
        await page.keyboard.press('Backspace');
        await page.waitForFunction((b) => window.benchTimes.length > b, before);
      }
      perLetter.push(...(await page.evaluate(() => window.benchTimes.splice(0))));
    }
    return { key_to_paint_ms: summary(perLetter) };
  } finally {
    await browser.close();
    await server.stop();
  }
}

const list = stocks(count);
const result = { count, search_only_ms: searchOnly(list) };
if (!args.includes('--no-browser')) {
  try {
    Object.assign(result, await inBrowser(list));
  } catch (error) {
    result.error = String(error.message ?? error).split('\n')[0];
  }
}
console.log(JSON.stringify(result));
