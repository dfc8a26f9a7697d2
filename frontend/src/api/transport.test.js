import { afterEach, describe, expect, test } from 'vitest';
import { invoke } from './transport.js';

// The desktop carrier: WebKit's script message handler with reply. Its contract is
// small and fixed, so it is exercised here against a stand-in with the same shape; the
// browser carrier is exercised against the real backend by the end-to-end tests.
describe('desktop carrier', () => {
  afterEach(() => {
    delete globalThis.window;
  });

  function bridge(handler) {
    const posted = [];
    globalThis.window = {
      webkit: {
        messageHandlers: {
          moravik: {
            postMessage(message) {
              posted.push(message);
              return handler(JSON.parse(message));
            },
          },
        },
      },
    };
    return posted;
  }

  test('posts one JSON string and resolves with the parsed value', async () => {
    const posted = bridge(async () => '[{"code":"sh600519","cost_price":1.5}]');
    await expect(invoke('get_stocks')).resolves.toEqual([{ code: 'sh600519', cost_price: 1.5 }]);
    await expect(invoke('unlock', { password: ' pw ' })).resolves.toEqual([
      { code: 'sh600519', cost_price: 1.5 },
    ]);
    expect(posted).toEqual(['{"name":"get_stocks","args":{}}', '{"name":"unlock","args":{"password":" pw "}}']);
  });

  test.each([
    ['null', null],
    ['false', false],
    ['"{\\"stocks\\": []}"', '{"stocks": []}'],
  ])('answer %s arrives as its value', async (reply, value) => {
    bridge(async () => reply);
    await expect(invoke('x')).resolves.toEqual(value);
  });

  test('a failure rejects with the bare message text', async () => {
    bridge(async () => {
      throw new Error('主密码错误');
    });
    await expect(invoke('unlock', { password: 'x' })).rejects.toBe('主密码错误');
  });
});
