import { lock } from '../api/api.js';
import { BUTTON_LOCK_TEXT } from '../lockout.js';
import { setPage, setView, useStore } from '../store.js';
import { DashboardIcon, GearIcon, LockIcon, TrendingUpIcon } from './Icons.jsx';

const ITEMS = [
  { key: 'dashboard', label: '仪表盘', Icon: DashboardIcon },
  { key: 'stocks', label: '自选股', Icon: TrendingUpIcon },
  { key: 'settings', label: '设置', Icon: GearIcon },
];

export function Sidebar() {
  const page = useStore((s) => s.page);

  function lockNow() {
    // A failed lock leaves the main view as it is; there is nothing useful to tell.
    lock().then(() => setView('unlock', BUTTON_LOCK_TEXT), () => {});
  }

  return (
    <aside class="sidebar">
      <div class="sidebar-header">
        <TrendingUpIcon size={22} />
        <span class="nav-label">Moravik</span>
      </div>
      <nav class="sidebar-nav">
        {ITEMS.map(({ key, label, Icon }) => (
          <button
            type="button"
            key={key}
            class={key === page ? 'nav-item active' : 'nav-item'}
            data-page={key}
            aria-current={key === page ? 'page' : undefined}
            onClick={() => setPage(key)}
          >
            <Icon size={18} />
            <span class="nav-label">{label}</span>
          </button>
        ))}
      </nav>
      <div class="sidebar-footer">
        <button type="button" class="nav-item nav-lock" onClick={lockNow}>
          <LockIcon size={18} />
          <span class="nav-label">锁定</span>
        </button>
      </div>
    </aside>
  );
}
