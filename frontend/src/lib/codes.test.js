import { describe, expect, test } from 'vitest';
import { currencyOf, displayCode, fundCode, marketChoices, marketOf, marketsOf, normalizeCode } from './codes.js';

describe('normalizeCode', () => {
  test.each([
    // the forms people type for one stock
    ['600519', 'sh600519'],
    ['SH600519', 'sh600519'],
    [' sh600519 ', 'sh600519'],
    ['600519.SH', 'sh600519'],
    ['600519.ss', 'sh600519'],
    ['sh.600519', 'sh600519'],
    ['SZ-000001', 'sz000001'],
    ['000001 sz', 'sz000001'],
    ['６００５１９', 'sh600519'], // full-width digits from an input method
    ['600519。SH', 'sh600519'],
    // bare digits, Shanghai
    ['601318', 'sh601318'],
    ['603288', 'sh603288'],
    ['605499', 'sh605499'],
    ['688981', 'sh688981'],
    ['689009', 'sh689009'],
    ['900901', 'sh900901'],
    ['510300', 'sh510300'],
    ['588000', 'sh588000'],
    // bare digits, Shenzhen: a bare 000001 is the Shenzhen stock
    ['000001', 'sz000001'],
    ['001979', 'sz001979'],
    ['002594', 'sz002594'],
    ['003816', 'sz003816'],
    ['300750', 'sz300750'],
    ['301236', 'sz301236'],
    ['302132', 'sz302132'],
    ['200002', 'sz200002'],
    ['201872', 'sz201872'],
    ['159915', 'sz159915'],
    ['161725', 'sz161725'],
    ['399001', 'sz399001'],
    // Beijing: 920 comes before the Shanghai 9xx rule
    ['920118', 'bj920118'],
    ['BJ920118', 'bj920118'],
    ['920118.BJ', 'bj920118'],
    // an explicit prefix is kept as given: the Shanghai index needs it
    ['sh000001', 'sh000001'],
    ['sz600519', 'sz600519'],
    ['sh399001', 'sh399001'],
    // Hong Kong, US and funds, the same table as the backend's
    ['00700', 'hk00700'],
    ['700.HK', 'hk00700'],
    ['HK00700', 'hk00700'],
    ['hk00700', 'hk00700'],
    ['HK.9988', 'hk09988'],
    ['60051', 'hk60051'],
    ['AAPL', 'gb_aapl'],
    ['aapl', 'gb_aapl'],
    ['AAPL.US', 'gb_aapl'],
    ['gb_aapl', 'gb_aapl'],
    ['BRK.B', 'gb_brk$b'],
    ['gb_brk.b', 'gb_brk$b'],
    ['gb_brk$b', 'gb_brk$b'],
    ['ＡＡＰＬ', 'gb_aapl'],
    ['f_000001', 'f_000001'],
    ['000001.OF', 'f_000001'],
    // refused
    ['00000', null],
    ['hk123456', null],
    ['123456.hk', null],
    ['abcdef', null],
    ['brk.bcd', null],
    ['gb_aa1', null],
    ['f_00001', null],
    ['', null],
    ['   ', null],
    ['6005', null],
    ['6005190', null],
    ['sh60051', null],
    ['ss600519', null],
    ['600519.HK', null],
    ['430047', null], // the old Beijing range moved to 920
    ['830799', null],
    ['910001', null],
    ['700001', null],
    ['590001', null],
    ['140001', null],
    ['sh 600519 x', null],
    ['茅台', null],
    [null, null],
  ])('%j gives %j', (text, code) => expect(normalizeCode(text)).toBe(code));
});

describe('markets', () => {
  test.each([
    ['sh600519', 'a', '¥', 'sh600519'],
    ['hk00700', 'hk', 'HK$', '00700'],
    ['gb_brk$b', 'us', 'US$', 'BRK.B'],
    ['f_000001', 'fund', '¥', '000001'],
  ])('%s is %s in %s, shown as %s', (code, market, symbol, shown) => {
    expect(marketOf(code)).toBe(market);
    expect(currencyOf(code).symbol).toBe(symbol);
    expect(displayCode(code)).toBe(shown);
  });

  test("a list's markets: each once, in the order first met", () => {
    const codes = ['hk00700', 'sh600519', 'hk09988', 'f_000001', 'sz000001', 'gb_aapl'];
    expect(marketsOf(codes.map((code) => ({ code })))).toEqual(['hk', 'a', 'fund', 'us']);
    expect(marketsOf([])).toEqual([]);
  });

  test('six digits may be an exchange code or a fund; a fund needs the choice', () => {
    expect(marketChoices('000001')).toEqual([
      { market: 'a', code: 'sz000001' },
      { market: 'fund', code: 'f_000001' },
    ]);
    expect(marketChoices('110022')).toEqual([{ market: 'fund', code: 'f_110022' }]);
    expect(marketChoices('AAPL')).toEqual([]);
    expect(fundCode(' 000001 ')).toBe('f_000001');
    expect(fundCode('AAPL')).toBe(null);
  });
});
