// A network namespace of the test's own in which hq.sinajs.cn, web.ifzq.gtimg.cn and
// suggest3.sinajs.cn resolve to loopback, the only trusted CA is a test CA and the stand-in of both services
// (quote-server.mjs) answers;
// the backend and chromium run inside it. Needs root (ip netns).
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export function canMakeNamespaces() {
  if (process.getuid?.() !== 0) return false;
  try {
    execFileSync('ip', ['netns', 'list'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Why a test file's stand-in tests are skipped, or false when they can run.
export const namespaceSkip = canMakeNamespaces() ? false : 'needs root and ip netns';

// The stand-in of one test file (or describe block, where it is called): started before
// its tests, stopped after them. Its fields read the running stand-in.
export function quoteStandIn(name) {
  let running = null;
  before(async () => {
    if (!namespaceSkip) running = await startQuoteNamespace(name);
  });
  after(async () => {
    await running?.stop();
  });
  const use = () => {
    if (!running) throw new Error('the quote stand-in is not running');
    return running;
  };
  return {
    skip: namespaceSkip,
    get inNs() {
      return use().inNs;
    },
    get browser() {
      return use().browser;
    },
    get requests() {
      return use().requests;
    },
    send: (line) => use().send(line),
    fault: (kind) => use().fault(kind),
    stats: () => use().stats(),
  };
}

function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.crt', '-days', '2',
    '-subj', '/CN=Moravik test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr',
    '-subj', '/CN=hq.sinajs.cn');
  writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=DNS:hq.sinajs.cn,DNS:web.ifzq.gtimg.cn,DNS:suggest3.sinajs.cn\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.crt', '-days', '2', '-extfile', 'ext.cnf');
  // The right name, but signed by no CA the backend trusts.
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'bad.key', '-out', 'bad.crt', '-days', '2',
    '-subj', '/CN=hq.sinajs.cn', '-addext', 'subjectAltName=DNS:hq.sinajs.cn');
}

// Gives { inNs, browser, requests, send(line), fault(kind), stats(), stop() }: `requests` collects
// one line per request the stand-in saw; `send` writes a control line to it.
export async function startQuoteNamespace(name) {
  const ns = `${name}-${process.pid}`;
  const nsEtc = `/etc/netns/${ns}`;
  const inNs = ['ip', 'netns', 'exec', ns];
  const work = mkdtempSync(path.join(tmpdir(), 'moravik-quotes-'));
  makeCertificates(work);
  execFileSync('ip', ['netns', 'add', ns]);
  // `ip netns exec` mounts each entry of /etc/netns/NAME over the same entry of /etc.
  mkdirSync(path.join(nsEtc, 'ssl/certs'), { recursive: true });
  writeFileSync(path.join(nsEtc, 'hosts'), '127.0.0.1 localhost\n127.0.0.1 hq.sinajs.cn web.ifzq.gtimg.cn suggest3.sinajs.cn\n');
  execFileSync('cp', [path.join(work, 'ca.crt'), path.join(nsEtc, 'ssl/certs/ca-certificates.crt')]);
  execFileSync(inNs[0], [...inNs.slice(1), 'ip', 'link', 'set', 'lo', 'up']);

  const child = spawn(inNs[0], [...inNs.slice(1), process.execPath, path.join(here, 'quote-server.mjs'),
    path.join(work, 'server.crt'), path.join(work, 'server.key'), path.join(work, 'bad.crt'), path.join(work, 'bad.key')],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  const requests = [];
  const statsWaiters = [];
  const faultWaiters = [];
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`quote server exited with ${code}`)));
    lines.on('line', (l) => {
      if (l === 'ready') resolve();
      else if (l.startsWith('stats ')) statsWaiters.shift()?.(l);
      else if (l.startsWith('fault ')) faultWaiters.shift()?.(l);
      else requests.push(l);
    });
  });

  const wrapper = path.join(work, 'chromium-in-ns');
  writeFileSync(wrapper, `#!/bin/sh\nexec ${inNs.join(' ')} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  const browser = await launchBrowser([], wrapper);

  return {
    inNs,
    browser,
    requests,
    send(line) {
      child.stdin.write(`${line}\n`);
    },
    // Resolves once the stand-in fails as `kind` says ('none': answers again).
    async fault(kind) {
      const answer = new Promise((resolve) => faultWaiters.push(resolve));
      child.stdin.write(`fault ${kind}\n`);
      await answer;
    },
    async stats() {
      const answer = new Promise((resolve) => statsWaiters.push(resolve));
      child.stdin.write('stats\n');
      const [, inFlight, max] = /inFlight=(\d+) max=(\d+)/.exec(await answer);
      return { inFlight: Number(inFlight), max: Number(max) };
    },
    async stop() {
      await browser.close();
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid, 'SIGTERM');
        await exited;
      }
      try {
        execFileSync('ip', ['netns', 'del', ns]);
      } catch {}
      rmSync(nsEtc, { recursive: true, force: true });
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// The tests that talk to the backend through the page import it with the namespace.
export { pageInvoke } from './support.mjs';
