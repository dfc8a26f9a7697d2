// The one place that knows how a command reaches the backend. Both carriers give the
// same promise: resolved with the JSON value, rejected with the error text as a string.

// The browser shell hands the page its bearer token in the URL fragment, which is never
// sent to a server. It is read once, kept in this tab's session storage so that a reload
// still has it, and taken out of the address bar and the history at once.
const TOKEN_KEY = 'moravik.token';

function sessionStore() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // storage refused by the browser: the token lives for this page only
  }
}

function readToken() {
  const location = globalThis.location;
  const match = /(?:^#|&)token=([^&]*)/.exec(location?.hash ?? '');
  const store = sessionStore();
  if (!match) {
    try {
      return store?.getItem(TOKEN_KEY) ?? '';
    } catch {
      return '';
    }
  }
  let token;
  try {
    token = decodeURIComponent(match[1]);
  } catch {
    token = match[1];
  }
  try {
    store?.setItem(TOKEN_KEY, token);
  } catch {
    // as above
  }
  globalThis.history?.replaceState?.(globalThis.history.state, '', location.pathname + location.search);
  return token;
}

const token = readToken();

function desktopBridge() {
  return globalThis.window?.webkit?.messageHandlers?.moravik;
}

async function invokeDesktop(bridge, name, args) {
  let reply;
  try {
    // A string, not an object: a value the bridge cannot copy would leave the promise
    // unsettled forever.
    reply = await bridge.postMessage(JSON.stringify({ name, args }));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  return JSON.parse(reply);
}

async function invokeHttp(name, args) {
  let response;
  let body;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    body = await response.text();
  } catch (e) {
    throw `无法连接后端: ${e instanceof Error ? e.message : String(e)}`;
  }
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    throw `后端应答无效 (HTTP ${response.status})`;
  }
  if (response.ok) return value;
  if (typeof value === 'string') throw value;
  throw `后端应答无效 (HTTP ${response.status})`;
}

export function invoke(name, args = {}) {
  const bridge = desktopBridge();
  return bridge ? invokeDesktop(bridge, name, args) : invokeHttp(name, args);
}
