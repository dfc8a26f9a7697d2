// The one place that knows how a command reaches the backend. Both carriers give the
// same promise: resolved with the JSON value, rejected with the error text as a string.

// The browser shell hands the page its bearer token in the URL fragment, which is never
// sent to a server; it is read once so later changes of the address cannot lose it.
const token = (() => {
  const match = /(?:^#|&)token=([^&]*)/.exec(globalThis.location?.hash ?? '');
  return match ? decodeURIComponent(match[1]) : '';
})();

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
