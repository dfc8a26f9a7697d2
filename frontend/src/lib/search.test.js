import { describe, expect, test } from 'vitest';
import PinyinMatch from 'pinyin-match';
import { inGroup, makeSearch, stockMatches } from './search.js';

const stock = (code, name, group_name = '自选') => ({ id: code, code, name, group_name });

describe('stockMatches', () => {
  test.each([
    // name, query: found; polyphonic characters accept every reading
    ['招商银行', 'zsyh'],
    ['招商银行', 'zsyx'],
    ['招商银行', 'zhaoshang'],
    ['重庆啤酒', 'cqpj'],
    ['重庆啤酒', 'chongqing'],
    ['长江电力', 'cjdl'],
    ['长江电力', 'changjiang'],
    ['乐视网', 'lsw'],
    ['厦门国贸', 'xmgm'],
    ['厦门国贸', 'xiamen'],
    ['贵州茅台', 'guizhou'],
    ['贵州茅台', 'gzmt'],
    ['贵州茅台', 'GZMT'],
    ['贵州茅台', 'maotai'],
    ['贵州茅台', 'mt'], // initials from the middle of the name
    ['贵州茅台', 'gui'], // a syllable still being typed
    ['贵州茅台', 'gzm'],
    ['贵州茅台', '茅台'],
    ['TCL科技', 'tcl'],
    ['TCL科技', 'tclkj'],
    ['西安银行', "xi'an"],
    // Chinese names of every market; English names as typed
    ['腾讯控股', 'txkg'],
    ['伯克希尔哈撒韦B', 'bkxe'],
    ['华夏成长混合', 'hxcz'],
    ['Apple Inc.', 'apple'],
    ['Apple Inc.', 'apple inc'],
  ])('%s is found by %j', (name, query) => expect(stockMatches(stock('sh600000', name), query.toLowerCase())).toBe(true));

  test.each([
    ['招商银行', 'zsyy'],
    ['贵州茅台', 'x'],
    ['贵州茅台', 'maotaii'],
    ['贵州茅台', '五粮液'],
    ['贵州茅台', 'tmzg'],
    ['平安银行', '600'], // digits search codes, not the pinyin of names
  ])('%s is not found by %j', (name, query) => expect(stockMatches(stock('sz000001', name), query)).toBe(false));

  test.each([
    // code, query
    ['sh600519', '600', true],
    ['sh600519', 'sh600', true],
    ['sh600519', '0519', true],
    ['sh600519', 'sz600', false],
    ['sz000001', '600', false],
    // other markets: codes as stored and as written
    ['hk00700', '00700', true],
    ['hk00700', '700', true],
    ['gb_aapl', 'aapl', true],
    ['gb_brk$b', 'brk.b', true],
    ['gb_brk$b', 'brk$b', true],
    ['f_000001', '000001', true],
  ])('code %s and query %j: %s', (code, query, found) =>
    expect(stockMatches(stock(code, '某股票'), query)).toBe(found));

  test('the name the row shows is searched as well as the stored one', () => {
    const s = stock('sh600519', '茅台(自填)');
    expect(stockMatches(s, 'gzmt')).toBe(false);
    expect(stockMatches(s, 'gzmt', '贵州茅台')).toBe(true);
  });
});

describe('makeSearch', () => {
  const stocks = [
    stock('sh600519', '贵州茅台', '白酒'),
    stock('sh600036', '招商银行', '银行'),
    stock('sz000001', '平安银行', '银行'),
    stock('sz000858', '五粮液', '白酒'),
  ];
  const codes = (rows) => rows.map((s) => s.code);

  test.each([
    // group, query, codes shown (in list order)
    ['', '', ['sh600519', 'sh600036', 'sz000001', 'sz000858']],
    ['银行', '', ['sh600036', 'sz000001']],
    ['', 'yh', ['sh600036', 'sz000001']],
    ['', '  YH ', ['sh600036', 'sz000001']],
    ['白酒', 'yh', []],
    ['银行', 'zs', ['sh600036']],
    ['', '银行', ['sh600036', 'sz000001']],
    ['', 'sz', ['sz000001', 'sz000858']],
    ['', '00', ['sh600519', 'sh600036', 'sz000001', 'sz000858']],
    ['', 'nothing', []],
  ])('group %j, query %j', (group, query, shown) =>
    expect(codes(inGroup(makeSearch(stocks)(query), group))).toEqual(shown));

  test('the shown name counts', () => {
    const search = makeSearch([stock('sh600519', '茅台(自填)')], () => '贵州茅台');
    expect(codes(search('gzmt'))).toEqual(['sh600519']);
  });

  // Answers to one key are narrowed for the next and single letters take a short cut:
  // typed letter by letter, and with letters taken back, every answer must equal the
  // package's own verdict on the whole list.
  test('typing letter by letter finds what a full search finds', () => {
    const pool = '中国平安银行招商贵州茅台五粮液长江电力重庆啤酒厦门国贸乐视网科技发展传媒朝阳调味便利行业单车'
      + '沈阳曾家都市会计查看石化覃氏区域万科ABC';
    let seed = 7;
    const next = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    const list = [];
    for (let i = 0; i < 500; i++) {
      let name = '';
      for (let k = 2 + next(4); k > 0; k--) name += pool[next(pool.length)];
      list.push(stock(`sz${String(i).padStart(6, '0')}`, name));
    }
    const verdicts = new Map();
    const reference = (key) => verdicts.get(key) ?? verdicts.set(key, list.filter((s) => s.code.includes(key) || s.name.toLowerCase().includes(key)
        || (/^[a-z\s]+$/.test(key) && PinyinMatch.match(s.name, key) !== false))).get(key);
    const search = makeSearch(list);
    const typed = ['zhaoshangyinhang', 'zsyh', 'zsyx', 'chongqing', 'cqpj', 'changjiang', 'zhangjiang',
      'lsw', 'yuele', 'xiamen', 'shamen', 'gzmt', 'guizhoumaotai', 'a', 'abc', 'ab c', 'zengjia', 'cengjia',
      'shenyang', 'chenyang', 'kuaiji', 'huiji', 'zhayang', 'shihua', 'danche', 'shanche', 'qinshi', 'tanshi',
      'ouyu', 'quyu', 'duhui', 'doushi', 'bianli', 'pianli', 'hangye', 'xingye', '00', '0001', 'sz0001'];
    for (const word of typed) {
      for (let n = 1; n <= word.length; n++) {
        const key = word.slice(0, n);
        expect(codes(search(key)), key).toEqual(codes(reference(key.trim())));
      }
      for (let n = word.length - 1; n >= 1; n--) {
        const key = word.slice(0, n);
        expect(codes(search(key)), key).toEqual(codes(reference(key.trim())));
      }
    }
  });
});
