import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openApp } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The token opens every command: once read it leaves the address bar and the history,
// and a reload of the same tab still works without it.
test('the token leaves the address and a reload keeps working', async () => {
  const app = await openApp(browser);
  const { page, commands } = app;
  try {
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.doesNotMatch(page.url(), /token/);
    assert.equal(await page.evaluate(() => location.hash), '');

    const sent = commands.length;
    await page.reload();
    await page.getByText('设置主密码以保护数据').waitFor();
    assert.ok(commands.length > sent, 'the reloaded page asked the backend again');
    assert.equal(await page.locator('.error-toast').count(), 0);

    // The page's answer forbids framing and keeps everything to its own origin.
    const response = await page.request.get(app.server.origin);
    const policy = response.headers()['content-security-policy'];
    for (const directive of ["default-src 'self'", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"]) {
      assert.ok(policy.includes(directive), `${directive} in ${policy}`);
    }
    assert.doesNotMatch(policy, /https?:|asset:|unsafe-inline/);
    assert.equal(response.headers()['x-frame-options'], 'DENY');
  } finally {
    await app.close();
  }
});
