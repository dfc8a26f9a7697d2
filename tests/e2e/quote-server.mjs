// A stand-in for the quote service, for the quote test only: HTTPS on 127.0.0.1:443
// inside the test's network namespace, where hq.sinajs.cn resolves to loopback.
// Usage: node quote-server.mjs CERT KEY. Prints "ready", then one line per request.
// Lines on standard input change it: "date YYYY-MM-DD" (the quotes' date), "delay MS"
// (each answer waits that long) and "stats" (prints "stats inFlight=N max=M").
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { createInterface } from 'node:readline';

// prev close, price; a code missing here gets the empty answer of an unknown code.
const BOOK = {
  sh600519: ['贵州茅台', 1500, 1520.5],
  sz000001: ['平安银行', 10.5, 10.2],
  sh601318: ['中国平安', 50, 50],
};

let date = '2024-01-02';
let delay = 0;
let inFlight = 0;
let maxInFlight = 0;

function line(code) {
  const entry = BOOK[code];
  if (!entry) return `var hq_str_${code}="";`;
  const [name, prev, price] = entry;
  const fields = [name, prev, prev, price, Math.max(prev, price), Math.min(prev, price), price, price, 123456];
  while (fields.length < 33) fields.push('0');
  fields[30] = date;
  fields[31] = '15:00:00';
  return `var hq_str_${code}="${fields.join(',')}";`;
}

const [cert, key] = process.argv.slice(2).map((f) => readFileSync(f));
const server = https.createServer({ cert, key }, (req, res) => {
  // The line is written before any answer leaves, so a test that saw the answer on the
  // page finds the line too.
  const request = `${req.method} ${req.url} referer=${req.headers.referer ?? ''}\n`;
  const logged = new Promise((resolve) => process.stdout.write(request, resolve));
  if (!req.headers.referer) {
    res.writeHead(403).end();
    return;
  }
  const codes = decodeURIComponent(req.url.replace(/^\/list=/, '')).split(',');
  const text = `${codes.map(line).join('\n')}\n`;
  // The service speaks GB18030; so does this stand-in.
  const body = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030'], { input: text });
  inFlight += 1;
  maxInFlight = Math.max(maxInFlight, inFlight);
  setTimeout(async () => {
    await logged;
    inFlight -= 1;
    res.writeHead(200, { 'Content-Type': 'application/javascript; charset=GB18030' }).end(body);
  }, delay);
});
createInterface({ input: process.stdin }).on('line', (command) => {
  const [verb, value] = command.split(' ');
  if (verb === 'date') date = value;
  if (verb === 'delay') delay = Number(value);
  if (verb === 'stats') console.log(`stats inFlight=${inFlight} max=${maxInFlight}`);
});
server.listen(443, '127.0.0.1', () => console.log('ready'));
