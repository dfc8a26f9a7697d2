import { useEffect, useState } from 'preact/hooks';
import { getDashboard } from '../api/api.js';
import { fixed2 } from '../lib/format.js';
import { reportError } from '../store.js';
import { BriefcaseIcon, DollarIcon, LayersIcon, TrendingUpIcon } from './Icons.jsx';

export function DashboardPage() {
  const [stats, setStats] = useState(null);
  const [failed, setFailed] = useState(false);

  // A failed load is said in the notice and offers another try: left on "加载中..." it
  // would look like a wait that never ends.
  function load() {
    setFailed(false);
    getDashboard().then(setStats, (e) => {
      reportError(e);
      setFailed(true);
    });
  }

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

  const cards = [
    { label: '自选股数', value: stats.total_stocks, Icon: TrendingUpIcon, color: 'var(--accent)' },
    { label: '分组数', value: stats.total_groups, Icon: LayersIcon, color: '#007aff' },
    { label: '总成本', value: `¥${fixed2(stats.total_cost)}`, Icon: DollarIcon, color: '#34c759' },
    { label: '持仓', value: stats.total_stocks, Icon: BriefcaseIcon, color: '#ff9500' },
  ];

  return (
    <div class="page dashboard-page">
      <h1 class="page-title page-title-block">仪表盘</h1>
      <div class="card-grid">
        {cards.map(({ label, value, Icon, color }) => (
          <div class="card" key={label}>
            <div class="card-label">
              <Icon size={16} color={color} />
              <span>{label}</span>
            </div>
            <div class="card-value">{value}</div>
          </div>
        ))}
      </div>
      <div class="overview">
        <h2 class="overview-title">分组概览</h2>
        {stats.group_stats.length === 0 ? (
          <div class="overview-empty">暂无数据</div>
        ) : (
          stats.group_stats.map((g) => (
            <div class="overview-row" key={g.group_name}>
              <span class="overview-group">{g.group_name}</span>
              <span class="overview-count">{`${g.stock_count} 只`}</span>
              <span class="overview-amount">{`¥${fixed2(g.total_cost)}`}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
