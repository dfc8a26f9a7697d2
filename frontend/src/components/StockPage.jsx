import { useEffect, useRef, useState } from 'preact/hooks';
import { fetchQuotes } from '../api/api.js';
import { useQuoteRefresh } from '../hooks/useQuoteRefresh.js';
import { fixed2, signed2, costText } from '../lib/format.js';
import { bigMoney, lots } from '../lib/intraday.js';
import { marketOf } from '../lib/codes.js';
import { rowFigures, signedPercent, withCurrency } from '../lib/portfolio.js';
import { bookRows, dayFigures, splitCode } from '../lib/stockFigures.js';
import { closeStock, moveStock, useStore } from '../store.js';
import { IntradayChart } from './IntradayChart.jsx';
import { KlineChart } from './KlineChart.jsx';
import { MarketStates } from './QuoteStatus.jsx';

const TABS = [
  { key: 'minutes', label: '分时' },
  { key: 'day', label: '日K' },
  { key: 'week', label: '周K' },
  { key: 'month', label: '月K' },
];

const SECONDARY = 'var(--text-secondary)';

// The chart service draws A-shares and Hong Kong stocks only.
const NO_CHART = '图表服务不提供美股和基金的走势图，这里只显示报价数字';
const tone = (value, base) =>
  value === null || base === null || value === base ? SECONDARY : value > base ? 'var(--rise)' : 'var(--fall)';
const price = (x) => (x === null || x === undefined ? '--' : fixed2(x));

// A key that belongs to a field or a dialog, not to the page.
function keyIsElsewhere(e) {
  if (e.defaultPrevented || e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return true;
  if (document.querySelector('[aria-modal="true"]')) return true;
  const tag = e.target?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// One stock's own page over the list: header, the day's figures, the order book and the
// charts. Moves through the list it was opened from; Esc or 返回 goes back to it.
export function StockPage() {
  const view = useStore((s) => s.stockView);
  const item = view.items[view.index];
  const [tab, setTab] = useState('minutes');
  const [adjust, setAdjust] = useState('qfq');
  const [quote, setQuote] = useState(item.quote ?? null);
  const klineControls = useRef(null);
  const codeRef = useRef(item.code);
  codeRef.current = item.code;

  const stockMarket = marketOf(item.code);
  const { open, openMarkets, updatedAt, refresh } = useQuoteRefresh(async () => {
    const code = codeRef.current;
    const answer = await fetchQuotes([code]);
    if (codeRef.current === code) setQuote(answer.find((q) => q.code === code) ?? null);
    return answer;
  }, [stockMarket]);

  // A new stock shows the list's quote until its own answer comes.
  useEffect(() => {
    setQuote(item.quote ?? null);
    refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.code]);

  useEffect(() => {
    const onKey = (e) => {
      if (keyIsElsewhere(e)) return;
      const kline = tab !== 'minutes' ? klineControls.current : null;
      const actions = {
        Escape: closeStock,
        ArrowUp: () => moveStock(-1),
        PageUp: () => moveStock(-1),
        ArrowDown: () => moveStock(1),
        PageDown: () => moveStock(1),
        ArrowLeft: () => kline?.scroll(true),
        ArrowRight: () => kline?.scroll(false),
        '+': () => kline?.zoom(true),
        '=': () => kline?.zoom(true),
        '-': () => kline?.zoom(false),
      };
      const action = actions[e.key];
      if (!action) return;
      e.preventDefault();
      action();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [tab]);

  // The page takes the focus so that its keys work at once and a screen reader lands here.
  const pageRef = useRef(null);
  useEffect(() => pageRef.current?.focus({ preventScroll: true }), []);

  // Hong Kong has K-lines only: its minutes follow other sessions than the A-share chart's.
  const tabs = stockMarket === 'hk' ? TABS.filter((t) => t.key !== 'minutes') : TABS;
  const shownTab = tabs.some((t) => t.key === tab) ? tab : tabs[0].key;
  const f = dayFigures(item.code, quote);
  const { digits, market } = splitCode(item.code);
  const name = quote?.name || item.stock?.name || item.name || item.code;
  const base = f?.prevClose ?? null;
  const shownPrice = f ? f.price : null;
  const changeColor = f?.traded ? tone(f.price, base) : SECONDARY;
  const held = item.stock && item.stock.quantity !== 0 ? rowFigures(item.stock, quote) : null;
  const book = bookRows(quote);
  const at = quote?.date ? `${quote.date} ${quote.time ?? ''}`.trim() : '';

  const figures = [
    ['今开', price(f?.open), tone(f?.open ?? null, base)],
    ['最高', price(f?.high), tone(f?.high ?? null, base)],
    ['最低', price(f?.low), tone(f?.low ?? null, base)],
    ['昨收', price(base)],
    // A-shares trade in 手 of 100; other markets' volumes are counted in shares.
    ['成交量', volumeText(f, marketOf(item.code))],
    ['成交额', f && f.amount !== null ? bigMoney(f.amount) : '--'],
    ['振幅', f && f.amplitude !== null ? `${f.amplitude.toFixed(2)}%` : '--'],
  ];
  // Price limits are the A-share exchanges' rule; other markets' shares and units are
  // counted one by one.
  if (stockMarket === 'a') {
    figures.push(
      ['涨停价', price(f?.limits?.up), f?.limits ? 'var(--rise)' : undefined],
      ['跌停价', price(f?.limits?.down), f?.limits ? 'var(--fall)' : undefined],
    );
  } else {
    figures[4] = ['成交量', f && f.volumeLots !== null ? `${lots(f.volumeLots * 100)}股` : '--'];
  }
  if (held) {
    const profitColor = held.profit === null ? SECONDARY : tone(held.profit, 0);
    figures.push(
      ['持仓', String(item.stock.quantity)],
      ['成本', withCurrency(costText(item.stock.cost_price), held.currency)],
      ['市值', withCurrency(fixed2(held.marketValue), held.currency)],
      [
        '盈亏',
        held.profit === null
          ? '--'
          : `${withCurrency(signed2(held.profit), held.currency)} ${signedPercent(held.profitPercent)}`,
        profitColor,
      ],
    );
  }

  return (
    <div class="stock-page" ref={pageRef} tabIndex={-1} role="region" aria-label={`${name} 个股详情`} data-code={item.code}>
      <div class="stock-header">
        <button type="button" class="button-back" onClick={closeStock} aria-keyshortcuts="Escape">
          ‹ 返回
        </button>
        <div class="stock-identity">
          <h1 class="stock-name">{name}</h1>
          <span class="stock-code">{digits}</span>
          {market && <span class="market-tag">{market}</span>}
        </div>
        <div class="stock-quote">
          <span class="stock-price" style={{ color: changeColor }}>
            {price(shownPrice)}
          </span>
          <span class="stock-change" style={{ color: changeColor }}>
            {f?.traded ? signed2(f.change) : '--'}
          </span>
          <span class="stock-percent" style={{ color: changeColor }}>
            {f?.traded ? signedPercent(f.percent) : f?.halted ? '停牌' : '--'}
          </span>
          {f?.limit && (
            <span class={`limit-tag limit-${f.limit}`}>{f.limit === 'up' ? '涨停' : '跌停'}</span>
          )}
        </div>
        <div class="stock-status">
          {at && <span class="quote-time">{at}</span>}
          <MarketStates markets={[stockMarket]} open={open} openMarkets={openMarkets} />
          <span class="stock-position">{`${view.index + 1} / ${view.items.length}`}</span>
        </div>
      </div>
      <div class="stock-body">
        <section class="stock-charts">
          <div class="chart-tabs">
            <div role="tablist" aria-label="图表">
              {tabs.map(({ key, label }) => (
                <button
                  key={key}
                  type="button"
                  role="tab"
                  aria-selected={shownTab === key}
                  class={shownTab === key ? 'chart-tab active' : 'chart-tab'}
                  onClick={() => setTab(key)}
                >
                  {label}
                </button>
              ))}
            </div>
            {shownTab !== 'minutes' && (
              <select
                class="adjust-select"
                aria-label="复权"
                value={adjust}
                onChange={(e) => setAdjust(e.currentTarget.value)}
              >
                <option value="qfq">前复权</option>
                <option value="none">不复权</option>
              </select>
            )}
          </div>
          <div class="chart-area">
            {stockMarket === 'us' || stockMarket === 'fund' ? (
              <div class="chart-none" role="note">
                {NO_CHART}
              </div>
            ) : shownTab === 'minutes' ? (
              <IntradayChart key={item.code} code={item.code} tick={updatedAt} quotePrevClose={base} />
            ) : (
              <KlineChart code={item.code} period={shownTab} adjust={adjust} controls={klineControls} />
            )}
          </div>
        </section>
        <aside class="stock-side">
          <dl class="stock-figures">
            {figures.map(([label, value, color]) => (
              <div class="figure" key={label}>
                <dt>{label}</dt>
                <dd style={color ? { color } : undefined}>{value}</dd>
              </div>
            ))}
          </dl>
          <table class="order-book" aria-label="五档盘口">
            <tbody>
              {[...book.asks, null, ...book.bids].map((row) =>
                row === null ? (
                  <tr key="gap" class="book-gap" aria-hidden="true">
                    <td colSpan={3} />
                  </tr>
                ) : (
                  <tr key={row.label}>
                    <th scope="row">{row.label}</th>
                    <td style={{ color: tone(row.price, base) }}>{price(row.price)}</td>
                    <td>{row.lots === null ? '--' : String(row.lots)}</td>
                  </tr>
                ),
              )}
            </tbody>
          </table>
        </aside>
      </div>
    </div>
  );
}

function volumeText(f, market) {
  if (market === 'a') return f && f.volumeLots !== null ? `${lots(f.volumeLots)}手` : '--';
  return f && f.volume !== null && f.volume > 0 ? `${lots(f.volume)}股` : '--';
}
