import { useEffect, useRef, useState } from 'preact/hooks';
import { fetchQuotes, getDashboard, getStocks } from '../api/api.js';
import { reportFiredAlerts } from '../lib/alertCheck.js';
import { marketsOf } from '../lib/codes.js';
import { changeColor, fixed2 } from '../lib/format.js';
import {
  costByCurrency, money, moneyPerCurrency, rowFigures, signedPercent, summarizeByCurrency,
} from '../lib/portfolio.js';
import { useQuoteRefresh } from '../hooks/useQuoteRefresh.js';
import { reportError } from '../store.js';
import { QuoteTimes, StaleNotice } from './QuoteStatus.jsx';
import {
  ActivityIcon, BriefcaseIcon, CalendarIcon, LayersIcon, PieChartIcon, TrendingUpIcon, YuanIcon,
} from './Icons.jsx';

const NO_FIGURES = [{ currency: 'CNY', marketValue: null, profit: null, profitPercent: null, todayProfit: null }];
const tone = (x) => (x === null ? undefined : changeColor(x));

// The backend's cost total while every stock is priced in yuan; otherwise the page's sum
// for each currency (`costs`: costByCurrency), since yuan and dollars do not add up.
function costText(total, costs) {
  if (costs.every((c) => c.currency === 'CNY')) return `¥${fixed2(total)}`;
  return costs.map((c) => money(c.cost, c.currency)).join(' · ');
}

// Sums over all stocks and per group, from the stocks and one quote answer, one per
// currency present (summarizeByCurrency).
function portfolioFigures(stocks, quotes) {
  const byGroup = new Map();
  const all = [];
  for (const stock of stocks) {
    const figures = rowFigures(stock, quotes.get(stock.code));
    all.push(figures);
    if (!byGroup.has(stock.group_name)) byGroup.set(stock.group_name, []);
    byGroup.get(stock.group_name).push(figures);
  }
  const groups = new Map([...byGroup].map(([name, list]) => [name, summarizeByCurrency(list)]));
  return { total: summarizeByCurrency(all), groups };
}

export function DashboardPage() {
  const [stats, setStats] = useState(null);
  const [failed, setFailed] = useState(false);
  // null until the quotes answer: the cards then show "--". A failed fetch keeps the
  // figures of the last answer (`quotes`), marked stale.
  const [portfolio, setPortfolio] = useState(null);
  // Entries that hold shares: what the 持仓 card counts.
  const [held, setHeld] = useState(0);
  const [quotes, setQuotes] = useState([]);

  // The list, loaded once with the page: nothing changes it while the dashboard shows,
  // so a refresh asks for the quotes alone. null until it is loaded.
  const stocksRef = useRef(null);

  // Refreshed like the watchlist: every interval while the market is open, so the value
  // and profit cards move with the prices. A failure is said once, in the notice.
  const listed = stocksRef.current ?? [];
  const markets = listed.length > 0 ? marketsOf(listed) : ['a'];
  const { refresh, refreshing, updatedAt, failed: quotesFailed } = useQuoteRefresh(async () => {
    const stocks = stocksRef.current;
    if (!stocks) return null;
    const answer = stocks.length > 0 ? await fetchQuotes(stocks.map((s) => s.code)) : [];
    setPortfolio(portfolioFigures(stocks, new Map(answer.map((q) => [q.code, q]))));
    setQuotes(answer);
    // Price alerts fire on this page's refreshes as on the watchlist's.
    reportFiredAlerts(answer, stocks);
    return stocks.length > 0 ? answer : null;
  }, markets);

  // A failed load is said in the notice and offers another try: left on "加载中..." it
  // would look like a wait that never ends.
  function load() {
    setFailed(false);
    Promise.all([getDashboard(), getStocks()]).then(
      ([answer, stocks]) => {
        stocksRef.current = stocks;
        setHeld(stocks.filter((s) => s.quantity > 0).length);
        setStats(answer);
        refresh();
      },
      (e) => {
        reportError(e);
        setFailed(true);
      },
    );
  }

  // Once, when the page shows; the retry button loads again.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(load, []);

  if (!stats) {
    return failed ? (
      <div class="page-loading page-failed">
        <span>加载失败</span>
        <button type="button" class="button-retry" onClick={load}>
          重试
        </button>
      </div>
    ) : (
      <div class="page-loading">加载中...</div>
    );
  }

  const stocks = listed;
  const costs = costByCurrency(stocks);
  const cards = [
    { label: '自选股数', value: stats.total_stocks, Icon: TrendingUpIcon, color: 'var(--accent)' },
    { label: '分组数', value: stats.total_groups, Icon: LayersIcon, color: '#007aff' },
    { label: '总成本', value: costText(stats.total_cost, costs), Icon: YuanIcon, color: '#34c759' },
    { label: '持仓', value: held, Icon: BriefcaseIcon, color: '#ff9500' },
  ];
  const total = portfolio?.total ?? NO_FIGURES;
  // One currency: its figures as they always were; several: each currency's after the other.
  const single = total.length === 1 ? total[0] : null;
  const valueCards = [
    { label: '总市值', value: moneyPerCurrency(total, 'marketValue'), Icon: PieChartIcon, color: '#007aff' },
    {
      label: '浮动盈亏',
      value: moneyPerCurrency(total, 'profit', true),
      sub: single
        ? single.profitPercent !== null
          ? signedPercent(single.profitPercent)
          : null
        : total.map((t) => (t.profitPercent !== null ? signedPercent(t.profitPercent) : '--')).join(' · '),
      tone: single ? tone(single.profit) : undefined,
      Icon: ActivityIcon,
      color: 'var(--accent)',
    },
    {
      label: '今日盈亏',
      value: moneyPerCurrency(total, 'todayProfit', true),
      tone: single ? tone(single.todayProfit) : undefined,
      Icon: CalendarIcon,
      color: '#ff9500',
    },
  ];

  return (
    <div class={quotesFailed ? 'page dashboard-page prices-stale' : 'page dashboard-page'}>
      <div class="page-title-group page-title-block">
        <h1 class="page-title">仪表盘</h1>
        <QuoteTimes updatedAt={updatedAt} quotes={quotes} />
      </div>
      <StaleNotice failed={quotesFailed} updatedAt={updatedAt} refreshing={refreshing} onRetry={() => refresh()} />
      <div class="card-grid">
        {cards.map((card) => (
          <Card key={card.label} {...card} />
        ))}
      </div>
      <div class="card-grid card-grid-3">
        {valueCards.map((card) => (
          <Card key={card.label} {...card} />
        ))}
      </div>
      <div class="overview">
        <h2 class="overview-title">分组概览</h2>
        {stats.group_stats.length === 0 ? (
          <div class="overview-empty">暂无数据</div>
        ) : (
          stats.group_stats.map((g) => {
            const figures = portfolio?.groups.get(g.group_name) ?? NO_FIGURES;
            return (
              <div class="overview-row" key={g.group_name}>
                <span class="overview-group">{g.group_name}</span>
                <span class="overview-count">{`${g.stock_count} 只`}</span>
                <span class="overview-figure overview-amount">
                  {`成本 ${costText(g.total_cost, costByCurrency(stocks.filter((s) => s.group_name === g.group_name)))}`}
                </span>
                <span class="overview-figure overview-value">{`市值 ${moneyPerCurrency(figures, 'marketValue')}`}</span>
                <span class="overview-figure overview-profit">
                  盈亏{' '}
                  <b style={{ color: figures.length === 1 ? tone(figures[0].profit) : undefined }}>
                    {moneyPerCurrency(figures, 'profit', true)}
                  </b>
                </span>
                <span class="overview-figure overview-today">
                  今日{' '}
                  <b style={{ color: figures.length === 1 ? tone(figures[0].todayProfit) : undefined }}>
                    {moneyPerCurrency(figures, 'todayProfit', true)}
                  </b>
                </span>
                {/* The share of its currency's total: sums in different currencies do not add up. */}
                {figures.length === 1 && (
                  <ShareRing
                    value={figures[0].marketValue}
                    total={total.find((t) => t.currency === figures[0].currency)?.marketValue ?? null}
                  />
                )}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}

// The group's share of the whole market value: a small ring and its percentage.
function ShareRing({ value, total }) {
  const share = value !== null && total !== null && total > 0 ? Math.max(0, Math.min(1, value / total)) : null;
  const r = 7;
  const round = 2 * Math.PI * r;
  return (
    <span class="overview-figure overview-share" title="占总市值">
      <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
        <circle cx="9" cy="9" r={r} fill="none" stroke="var(--border)" stroke-width="3" />
        {share !== null && (
          <circle
            cx="9"
            cy="9"
            r={r}
            fill="none"
            stroke="var(--info, #007aff)"
            stroke-width="3"
            stroke-dasharray={`${share * round} ${round}`}
            transform="rotate(-90 9 9)"
          />
        )}
      </svg>
      {share === null ? '--' : `${(share * 100).toFixed(1)}%`}
    </span>
  );
}

function Card({ label, value, sub, tone: valueColor, Icon, color }) {
  return (
    <div class="card">
      <div class="card-label">
        <Icon size={16} color={color} />
        <span>{label}</span>
      </div>
      <div class="card-value" style={valueColor ? { color: valueColor } : undefined}>
        {value}
        {sub && <span class="card-sub">{sub}</span>}
      </div>
    </div>
  );
}
