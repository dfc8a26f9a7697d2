// A stand-in for the quote service, its suggestion service and the chart service, for the
// tests only: HTTPS on 127.0.0.1:443 inside the test's network namespace, where
// hq.sinajs.cn, suggest3.sinajs.cn and web.ifzq.gtimg.cn resolve to loopback; the Host
// header picks the service.
// Usage: node quote-server.mjs CERT KEY [BAD_CERT BAD_KEY]. Prints "ready", then one line
// per request.
// Lines on standard input change it: "date YYYY-MM-DD" (the quotes' date), "delay MS"
// (each answer waits that long), "drop 1" / "drop 0" (close every connection without an
// answer, as a dead service would, or stop doing so), "price CODE VALUE" (the code's
// price from now on), "stats" (prints "stats inFlight=N max=M") and "fault KIND", a
// failing service until "fault none": "refuse" (nothing listens), "status500", "html" (a
// web page instead of quotes), "hang" (never answers) or "badcert" (a certificate no CA
// signed). Each "fault" line answers "fault KIND" once it holds, and closes every open
// connection, so that none made before it is used again. For the chart service only,
// "chart MODE": "ok" (the default), "drop" (connections closed without an answer), "503"
// (an error status), "refuse" (the service's own non-zero code), "empty" (empty lists)
// or "noqt" (minutes without the quote beside them).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { createInterface } from 'node:readline';
import { klineAnswer, minutesAnswer } from './chart-data.mjs';

// name, prev close, price, status; a code missing here gets the empty answer of an
// unknown code. A price of 0 is a stock that has not traded today.
const BOOK = {
  sh600519: ['贵州茅台', 1500, 1520.5, '00'],
  sz000001: ['平安银行', 10.5, 10.2, '00'],
  sh601318: ['中国平安', 50, 50, '00'],
  sz000002: ['万科Ａ', 8.88, 0, '03'],
  sh600036: ['招商银行', 33.3, 0, '00'],
  sh000001: ['上证指数', 3154.55, 3074.93, '00'],
  sz399001: ['深证成指', 9500, 9600.5, '00'],
  // Hong Kong, US and fund lines have layouts of their own (see otherLine); the status
  // is unused there.
  hk00700: ['腾讯控股', 360, 372.6, ''],
  hkHSI: ['恒生指数', 17000, 17250.5, ''],
  gb_aapl: ['苹果', 180, 183.05, ''],
  'gb_brk$b': ['伯克希尔哈撒韦B', 400, 408.1, ''],
  'gb_$dji': ['道琼斯', 39000, 39512.84, ''],
  f_000001: ['华夏成长混合', 1.079, 1.085, ''],
};

// What the suggestion service finds: pinyin initials, type, code, prefixed code, name.
const SUGGEST = [
  ['gzmt', '11', '600519', 'sh600519', '贵州茅台'],
  ['payh', '12', '000001', 'sz000001', '平安银行'],
  ['zgpa', '11', '601318', 'sh601318', '中国平安'],
  ['zsyh', '11', '600036', 'sh600036', '招商银行'],
  ['txkg', '31', '00700', '00700', '腾讯控股'],
  ['pg', '41', 'AAPL', 'aapl', '苹果公司'],
];

let date = '2024-01-02';
let chart = 'ok';
let delay = 0;
let drop = false;
let inFlight = 0;
let maxInFlight = 0;

// A Hong Kong, US or fund line, its fields where the service puts them.
function otherLine(code, [name, prev, price]) {
  const change = price - prev;
  const percent = ((change / prev) * 100).toFixed(3);
  let fields;
  if (code.startsWith('hk')) {
    fields = ['ENGLISH NAME', name, prev, prev, Math.max(prev, price), Math.min(prev, price), price, change.toFixed(3),
      percent, price, price, 7513906530, 20218312, 17.6, 0, price * 1.2, prev * 0.7, date.replaceAll('-', '/'), '16:08'];
  } else if (code.startsWith('gb_')) {
    fields = [name, price, percent, `${date} 16:00:00`, change.toFixed(4), prev, Math.max(prev, price),
      Math.min(prev, price), price * 1.1, prev * 0.8, 50759496, 64357021, 2826553427300, 6.43, 28.47];
    while (fields.length < 36) fields.push('0');
    fields[26] = prev;
  } else {
    fields = [name, price, price * 3, prev, date, 76.6];
  }
  return `var hq_str_${code}="${fields.join(',')}";`;
}

function line(code) {
  const entry = BOOK[code];
  if (!entry) return `var hq_str_${code}="";`;
  if (/^(hk|gb_|f_)/.test(code)) return otherLine(code, entry);
  const [name, prev, price, status] = entry;
  const open = price || 0;
  const fields = [name, open, prev, price, Math.max(open, price), Math.min(open, price), price, price, 123456, 654321];
  // The order book: five bids a tick apart below the price, five asks above it, volumes
  // in shares; all zero for a stock that has not traded.
  for (const side of [-1, 1]) {
    for (let level = 0; level < 5; level += 1) {
      const at = price ? (price + side * 0.01 * (side < 0 ? level : level + 1)).toFixed(2) : '0';
      fields.push(price ? String(100 * (3 + ((level * 7 + code.length) % 11))) : '0', at);
    }
  }
  while (fields.length < 34) fields.push('0');
  fields[30] = date;
  fields[31] = '15:00:00';
  fields[32] = status;
  // A trailing comma, as some answers have: the line has 34 fields, the last empty.
  fields[33] = '';
  return `var hq_str_${code}="${fields.join(',')}";`;
}

const [cert, key, badCert, badKey] = process.argv.slice(2).map((f) => readFileSync(f));
let fault = 'none';
const sockets = new Set();
const server = https.createServer({ cert, key }, (req, res) => {
  // The line is written before any answer leaves, so a test that saw the answer on the
  // page finds the line too.
  const request = `${req.method} ${req.url} referer=${req.headers.referer ?? ''}\n`;
  const logged = new Promise((resolve) => process.stdout.write(request, resolve));
  if (drop) {
    req.socket.destroy();
    return;
  }
  if ((req.headers.host ?? '').split(':')[0] === 'web.ifzq.gtimg.cn') {
    answerChart(req, res);
    return;
  }
  if (fault === 'hang') return;
  if ((req.headers.host ?? '').split(':')[0] === 'suggest3.sinajs.cn') {
    answerSuggest(req, res);
    return;
  }
  if (fault === 'status500') {
    res.writeHead(500, { 'Content-Type': 'text/html' }).end('<html><body>Internal Server Error</body></html>');
    return;
  }
  if (fault === 'html') {
    res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><html><body>系统维护中</body></html>');
    return;
  }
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
server.on('connection', (socket) => {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
});

const listen = () => new Promise((resolve) => server.listen(443, '127.0.0.1', resolve));

async function setFault(kind) {
  const wasRefusing = fault === 'refuse';
  fault = kind;
  server.setSecureContext(kind === 'badcert' ? { cert: badCert, key: badKey } : { cert, key });
  for (const socket of sockets) socket.destroy();
  if (kind === 'refuse' && !wasRefusing) await new Promise((resolve) => server.close(resolve));
  if (kind !== 'refuse' && wasRefusing) await listen();
  console.log(`fault ${kind}`);
}

// The chart service: K-lines and minutes for the codes of BOOK, made up but steady (the
// same every time for a code and a date), JSON in UTF-8.
function answerChart(req, res) {
  if (chart === 'drop') {
    req.socket.destroy();
    return;
  }
  if (chart === '503') {
    res.writeHead(503).end();
    return;
  }
  const url = new URL(req.url, 'https://web.ifzq.gtimg.cn');
  let body;
  if (chart === 'refuse') {
    body = { code: -1, msg: 'param error', data: [] };
  } else if (url.pathname === '/appstock/app/fqkline/get' || url.pathname === '/appstock/app/hkfqkline/get') {
    const [code, period, , , count, adjust] = (url.searchParams.get('param') ?? '').split(',');
    body = klineAnswer(BOOK, code, period, Number(count), adjust, date, chart === 'empty');
  } else if (url.pathname === '/appstock/app/minute/query') {
    body = minutesAnswer(BOOK, url.searchParams.get('code') ?? '', date, chart === 'empty', chart !== 'noqt');
  } else {
    res.writeHead(404).end();
    return;
  }
  setTimeout(() => {
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' }).end(JSON.stringify(body));
  }, delay);
}

// `var suggestvalue="…";` in GBK, as the service answers, for what the key starts or is in.
function answerSuggest(req, res) {
  if (!req.headers.referer) {
    res.writeHead(403).end();
    return;
  }
  const key = decodeURIComponent(req.url.split('&key=')[1] ?? '').toLowerCase();
  const found = SUGGEST.filter(([pinyin, , code, , name]) => key && (pinyin.startsWith(key) || code.includes(key) || name.includes(key)));
  const value = found.map(([pinyin, type, code, prefixed, name]) => `${pinyin},${type},${code},${prefixed},${name},,${name},99,1,,,`).join(';');
  const body = execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: `var suggestvalue="${value}";` });
  setTimeout(() => {
    res.writeHead(200, { 'Content-Type': 'application/x-javascript; charset=GBK' }).end(body);
  }, delay);
}

createInterface({ input: process.stdin }).on('line', (command) => {
  const [verb, value, extra] = command.split(' ');
  if (verb === 'date') date = value;
  if (verb === 'delay') delay = Number(value);
  if (verb === 'drop') drop = value === '1';
  if (verb === 'price' && BOOK[value]) BOOK[value][2] = Number(extra);
  if (verb === 'chart') chart = value;
  if (verb === 'stats') console.log(`stats inFlight=${inFlight} max=${maxInFlight}`);
  if (verb === 'fault') setFault(value);
});
listen().then(() => console.log('ready'));
