// Adding a stock by its pinyin, name or code through the suggestions, against the quote
// stand-in; with the service gone, a typed code still adds. Needs root (ip netns);
// skipped otherwise.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { quoteStandIn } from './quote-namespace.mjs';
import { openApp, setUp, sleep } from './support.mjs';

const quotes = quoteStandIn('moravik-suggest');
const { skip } = quotes;

test('a letter on the list opens the search; ↓ and Enter choose; F5 refreshes; the service down, a code still adds', { skip }, async () => {
  const app = await openApp(quotes.browser, { backendPrefix: quotes.inNs });
  const { page } = app;
  const code = page.getByLabel('代码', { exact: true });
  const name = page.getByLabel('名称', { exact: true });
  try {
    await setUp(page);
    await page.getByText('暂无自选股').waitFor();

    // By pinyin initials, the first letter typed on the list itself.
    await page.keyboard.press('g');
    await page.getByRole('heading', { name: '添加自选股' }).waitFor();
    await page.keyboard.type('zmt');
    const option = page.locator('#stock-suggestions').getByRole('option');
    await option.first().waitFor();
    assert.deepEqual(await option.allInnerTexts(), ['sh600519\n贵州茅台\nA股']);
    const asked = quotes.requests.filter((l) => l.includes('/suggest/'));
    assert.ok(asked.some((l) => l.includes('key=gzmt') && l.includes('referer=https://finance.sina.com.cn')), asked.join('\n'));
    await page.keyboard.press('ArrowDown');
    assert.equal(await option.first().getAttribute('aria-selected'), 'true');
    await page.keyboard.press('Enter');
    assert.equal(await code.inputValue(), 'sh600519');
    assert.equal(await name.inputValue(), '贵州茅台');
    assert.equal(await option.count(), 0);
    await page.keyboard.press('Enter');
    await page.locator('.stock-row[data-code="sh600519"]').waitFor();

    // By name, in Chinese, chosen with ↑ from the end of the list; Enter with none
    // highlighted and no code typed takes the first.
    await page.getByRole('button', { name: '添加', exact: true }).click();
    await code.fill('银行');
    await option.nth(1).waitFor();
    assert.deepEqual(await option.locator('.suggest-code').allInnerTexts(), ['sz000001', 'sh600036']);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await code.inputValue(), 'sh600036');
    assert.equal(await name.inputValue(), '招商银行');
    await page.keyboard.press('Enter');
    await page.locator('.stock-row[data-code="sh600036"]').waitFor();

    // F5 refreshes the quotes; the page is not reloaded (which would lock it).
    await page.locator('.page-title').click();
    await page.waitForFunction(() => !document.querySelector('.button-refresh')?.disabled);
    await quotes.stats();
    const quoteRequests = () => quotes.requests.filter((l) => l.includes('/list=')).length;
    const before = quoteRequests();
    await page.keyboard.press('F5');
    for (let i = 0; i < 50 && quoteRequests() === before; i += 1) await sleep(100);
    assert.ok(quoteRequests() > before, 'F5 asked for quotes');
    assert.equal(await page.locator('.main-view').count(), 1);

    // Offline: no suggestions, and the code typed is kept, settled and saved as before.
    await quotes.fault('refuse');
    await page.locator('.page-title').click();
    await page.keyboard.press('6');
    await page.getByRole('heading', { name: '添加自选股' }).waitFor();
    await page.keyboard.type('01318');
    await sleep(600);
    assert.equal(await option.count(), 0);
    await name.fill('中国平安');
    assert.equal(await code.inputValue(), 'sh601318');
    await name.press('Enter');
    await page.locator('.stock-row[data-code="sh601318"]').waitFor();
  } finally {
    await quotes.fault('none');
    await app.close();
  }
});
