// Live prices on the page, against the quote stand-in in a network namespace of the
// file's own (quote-namespace.mjs). Needs root (ip netns); skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageInvoke, quoteStandIn } from './quote-namespace.mjs';
import { CLOSED, GREEN, PRIMARY, RED, SECONDARY, computed, openApp, screenshot, setUp, showPage } from './support.mjs';

const standIn = quoteStandIn('moravik-quotes');
const { skip } = standIn;

async function addThroughDialog(page, code, name) {
  await page.getByRole('button', { name: '添加', exact: true }).click();
  await page.getByLabel('代码', { exact: true }).fill(code);
  await page.getByPlaceholder('股票名称 *').fill(name);
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.dialog-panel').waitFor({ state: 'detached' });
}

test('an added stock asks for its own quote only, and nothing when its code is quoted', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page, commands } = app;
  try {
    await setUp(page);
    // An empty list still asks for the three indexes.
    await page.waitForFunction(() => document.querySelector('.index-item .index-level')?.textContent !== '--');
    assert.deepEqual(standIn.requests.map((l) => l.split(' ')[1]), ['/list=sh000001,sz399001,sz399006,sh000300,sh000688,bj899050']);
    standIn.requests.length = 0;
    await addThroughDialog(page, 'sh600519', '贵州茅台');
    await page.waitForFunction(() => document.querySelector('.stock-row .cell-price')?.textContent === '1520.50');
    await addThroughDialog(page, 'sz000001', '平安银行');
    await page.waitForFunction(
      () => document.querySelector('.stock-row[data-code="sz000001"] .cell-price')?.textContent === '10.20',
    );
    // Quote requests only: the add dialog also asks the suggestion service as a code is typed.
    const quoteRequests = () => standIn.requests.map((l) => l.split(' ')[1]).filter((t) => t.startsWith('/list='));
    assert.deepEqual(quoteRequests(), ['/list=sh600519', '/list=sz000001']);

    // The same code again, in another group: its quote is known, so nothing is asked.
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await page.getByLabel('代码', { exact: true }).fill('sh600519');
    await page.getByPlaceholder('股票名称 *').fill('茅台(观察)');
    await page.getByLabel('分组', { exact: true }).fill('观察');
    await page.getByRole('button', { name: '保存' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.stock-row').length === 3);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(quoteRequests().length, 2);
    assert.equal(commands.filter((c) => c === 'get_stocks').length, 1, 'no reload after an add');
    // Placed at the bottom, where a reload puts it, with the quote already known.
    assert.deepEqual(await page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code)), ['sh600519', 'sz000001', 'sh600519']);
    assert.deepEqual(
      (await pageInvoke(page, 'get_stocks', {})).map((s) => s.group_name),
      ['自选', '自选', '观察'],
    );
    assert.equal(await page.locator('.stock-row').nth(2).locator('.cell-price').innerText(), '1520.50');
  } finally {
    await app.close();
  }
});

test('rising, falling, flat and unknown rows; a failed refresh keeps the prices', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    for (const [code, name, cost_price] of [
      ['sh600519', '茅台(自填)', 1400],
      ['sz000001', '平安银行', 11],
      ['sh601318', '中国平安', 0],
      ['sh000000', '无此股票', 1.005],
    ]) {
      await pageInvoke(page, 'create_stock', { req: { code, name, cost_price, quantity: 100, notes: '' } });
    }
    // The dashboard asks for the list's quotes for its cards; then the watchlist, afresh.
    await showPage(page, 'dashboard');
    await page.waitForFunction(() => document.querySelectorAll('.card-value')[4]?.textContent.startsWith('¥'));
    standIn.requests.length = 0;
    await showPage(page, 'stocks');
    await page.waitForFunction(() => {
      const price = document.querySelector('.stock-row[data-code="sh600519"] .cell-price');
      return price !== null && price.textContent !== '--';
    });

    // One request for all codes, in the order of the list shown.
    const shownCodes = await page.locator('.stock-row').evaluateAll((rows) => rows.map((r) => r.dataset.code));
    assert.equal(shownCodes.length, 4);
    const indexes = 'sh000001,sz399001,sz399006,sh000300,sh000688,bj899050';
    assert.deepEqual(standIn.requests, [`GET /list=${shownCodes.join(',')},${indexes} referer=https://finance.sina.com.cn`]);
    const rows = [
      // code, cells shown (… turnover, cost), colour of price, change, percent; a flat
      // change is grey and has no sign
      ['sh600519', ['贵州茅台', '1520.50', '+20.50', '+1.37%', '65.43万', '1400.00'], [RED, RED, RED]],
      ['sz000001', ['平安银行', '10.20', '-0.30', '-2.86%', '65.43万', '11.00'], [GREEN, GREEN, GREEN]],
      ['sh601318', ['中国平安', '50.00', '0.00', '0.00%', '65.43万', '--'], [PRIMARY, SECONDARY, SECONDARY]],
      ['sh000000', ['无此股票', '--', '--', '--', '--', '1.00'], [PRIMARY, SECONDARY, SECONDARY]],
    ];
    const check = async () => {
      for (const [code, texts, colours] of rows) {
        const row = page.locator(`.stock-row[data-code="${code}"]`);
        const shown = (await row.locator(':scope > span').allInnerTexts()).slice(1, 7);
        assert.deepEqual(shown, texts, code);
        const got = [];
        for (const cls of ['.cell-price', '.cell-change', '.cell-percent']) got.push(await computed(row.locator(cls), 'color'));
        assert.deepEqual(got, colours, code);
      }
    };
    await check();
    await screenshot(page, 'watchlist-quotes-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'watchlist-quotes-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // With the service gone, "刷新" reports the backend's text and the prices stay.
    standIn.send('drop 1');
    const answer = page.waitForResponse('**/invoke/fetch_quotes');
    await page.getByRole('button', { name: '刷新' }).click();
    const failure = await (await answer).json();
    assert.match(failure, /^网络错误: 请求失败 · 详情: /);
    await page.locator('.error-toast .notice-headline', { hasText: /^网络错误: 请求失败$/ }).waitFor();
    await check();
  } finally {
    standIn.send('drop 0');
    await app.close();
  }
});

// A failure's headline, as the backend's text starts and as the notice shows it, and
// whether the network library's words follow it.
const FAULTS = [
  ['refuse', '网络错误: 无法连接行情服务器', true],
  ['status500', '网络错误: 行情服务器返回错误 (HTTP 500)', false],
  ['html', '网络错误: 行情数据格式无法识别', false],
  ['badcert', '网络错误: 与行情服务器的安全连接失败', true],
  // The backend gives up after its 20 s limit for the whole answer.
  ['hang', '网络错误: 行情服务器响应超时', true],
];

test('each way the service fails: its Chinese headline, the last prices kept and greyed, 更新于 unchanged', { skip }, async () => {
  const app = await openApp(standIn.browser, { backendPrefix: standIn.inNs, clock: CLOSED });
  const { page } = app;
  try {
    await setUp(page);
    await pageInvoke(page, 'create_stock', {
      req: { code: 'sh600519', name: '贵州茅台', cost_price: 1400, quantity: 100, notes: '' },
    });
    await showPage(page, 'dashboard');
    await showPage(page, 'stocks');
    const price = page.locator('.stock-row[data-code="sh600519"] .cell-price');
    await page.waitForFunction(() => document.querySelector('.stock-row .cell-price')?.textContent === '1520.50');
    const updated = page.locator('.updated-at');
    const updatedText = await updated.innerText();
    assert.match(updatedText, /^更新于 \d\d:\d\d:\d\d$/);
    // The stand-in's quotes are of 2024-01-02 15:00:00, whatever the clock says.
    assert.equal(await page.locator('.quoted-at').innerText(), '行情时间 01-02 15:00:00');
    assert.equal(await page.locator('.prices-stale').count(), 0);

    const stale = page.locator('.stale-notice');
    const staleText = `行情更新失败，显示的是 ${updatedText.slice('更新于 '.length)} 的价格`;
    for (const [kind, headline, hasDetails] of FAULTS) {
      await standIn.fault(kind);
      const answer = page.waitForResponse('**/invoke/fetch_quotes', { timeout: 40000 });
      // The first failure is retried from the header, later ones from the stale line.
      if (await stale.count()) await stale.getByRole('button', { name: '重试' }).click();
      else await page.getByRole('button', { name: '刷新' }).click();
      const failure = await (await answer).json();
      assert.ok(failure.startsWith(headline), `${kind}: ${failure}`);
      assert.equal(failure.includes(' · 详情: '), hasDetails, `${kind}: ${failure}`);
      const toast = page.locator('.error-toast', { has: page.locator('.notice-headline', { hasText: headline }) });
      await toast.waitFor();
      assert.equal(await toast.locator('.notice-headline').innerText(), headline, kind);
      assert.equal(await toast.locator('.notice-details').count(), hasDetails ? 1 : 0, kind);
      await stale.getByText(staleText).waitFor();
      assert.equal(await price.innerText(), '1520.50', kind);
      assert.equal(await page.locator('.watchlist-page.prices-stale').count(), 1, kind);
      assert.equal(await updated.innerText(), updatedText, kind);
    }
    await screenshot(page, 'watchlist-quotes-stale');

    // Once the service answers again, one retry clears the line and moves the time on.
    await standIn.fault('none');
    await stale.getByRole('button', { name: '重试' }).click();
    await stale.waitFor({ state: 'detached' });
    assert.notEqual(await updated.innerText(), updatedText);
    assert.equal(await page.locator('.prices-stale').count(), 0);
  } finally {
    await standIn.fault('none');
    await app.close();
  }
});
