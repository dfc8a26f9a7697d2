import { afterEach, expect, test, vi } from 'vitest';

// The browser carrier's token: read from the fragment once, kept for reloads of the same
// tab, and gone from the address bar and the history.
function stubBrowser(url, stored = new Map()) {
  const parsed = new URL(url);
  const replaced = [];
  vi.stubGlobal('location', { hash: parsed.hash, pathname: parsed.pathname, search: parsed.search });
  vi.stubGlobal('history', {
    state: { screen: 'watchlist' },
    replaceState: (state, title, address) => replaced.push({ state, address }),
  });
  vi.stubGlobal('sessionStorage', {
    getItem: (key) => stored.get(key) ?? null,
    setItem: (key, value) => stored.set(key, String(value)),
  });
  const sent = [];
  vi.stubGlobal('fetch', async (address, init) => {
    sent.push(init.headers.Authorization);
    return { ok: true, status: 200, text: async () => 'true' };
  });
  return { replaced, sent, stored };
}

async function freshTransport() {
  vi.resetModules();
  return import('./transport.js');
}

afterEach(() => {
  vi.unstubAllGlobals();
});

test('the token leaves the address at once and survives a reload of the tab', async () => {
  const tab = stubBrowser('http://127.0.0.1:8080/settings?x=1#token=abc%20def');
  const { invoke } = await freshTransport();
  expect(tab.replaced).toEqual([{ state: { screen: 'watchlist' }, address: '/settings?x=1' }]);
  await invoke('is_unlocked');
  expect(tab.sent).toEqual(['Bearer abc def']);

  // The reload: the same tab's storage, an address without the fragment.
  const reloaded = stubBrowser('http://127.0.0.1:8080/settings?x=1', tab.stored);
  const again = await freshTransport();
  expect(reloaded.replaced).toEqual([]);
  await again.invoke('is_unlocked');
  expect(reloaded.sent).toEqual(['Bearer abc def']);
});

test('a new token in the address replaces the kept one', async () => {
  const tab = stubBrowser('http://127.0.0.1:8080/#token=new', new Map([['moravik.token', 'old']]));
  const { invoke } = await freshTransport();
  await invoke('is_unlocked');
  expect(tab.sent).toEqual(['Bearer new']);
  expect(tab.stored.get('moravik.token')).toBe('new');
});

test('without storage the token still works for the page it came with', async () => {
  const tab = stubBrowser('http://127.0.0.1:8080/#token=t1');
  vi.stubGlobal('sessionStorage', undefined);
  Object.defineProperty(globalThis, 'sessionStorage', {
    configurable: true,
    get() {
      throw new Error('SecurityError');
    },
  });
  const { invoke } = await freshTransport();
  await invoke('is_unlocked');
  expect(tab.sent).toEqual(['Bearer t1']);
  delete globalThis.sessionStorage;
});
