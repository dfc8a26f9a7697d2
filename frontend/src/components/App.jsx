import { useEffect, useLayoutEffect } from 'preact/hooks';
import { checkHasMasterPassword, getSettings } from '../api/api.js';
import { useAutoLock } from '../hooks/useAutoLock.js';
import { useRefreshKeys } from '../lib/keys.js';
import { setSettings, setView, useStore } from '../store.js';
import { DashboardPage } from './DashboardPage.jsx';
import { ErrorToast, Notices } from './ErrorToast.jsx';
import { LockScreen } from './LockScreen.jsx';
import { SettingsPage } from './SettingsPage.jsx';
import { Sidebar } from './Sidebar.jsx';
import { StockRoute } from './StockRoute.jsx';
import { WatchlistPage } from './WatchlistPage.jsx';

const PAGES = { dashboard: DashboardPage, stocks: WatchlistPage, settings: SettingsPage };

export function App() {
  const view = useStore((s) => s.view);
  const page = useStore((s) => s.page);
  const stockOpen = useStore((s) => s.stockView !== null);
  const riseColor = useStore((s) => s.settings.rise_color);
  useAutoLock(view === 'main');
  useRefreshKeys(view === 'main');

  // Every coloured figure and chart reads --rise and --fall; the convention swaps them.
  useLayoutEffect(() => {
    document.documentElement.classList.toggle('rise-green', riseColor === 'green');
  }, [riseColor]);

  useEffect(() => {
    // Until the answer arrives the unlock form shows; a failed question leaves it there.
    checkHasMasterPassword().then((has) => setView(has ? 'unlock' : 'setup'), () => {});
  }, []);

  // The settings once per unlock; a failed read leaves the defaults. An answer that comes
  // after the main view has gone is dropped.
  useEffect(() => {
    if (view !== 'main') return undefined;
    let current = true;
    getSettings().then((settings) => current && setSettings(settings), () => {});
    return () => {
      current = false;
    };
  }, [view]);

  if (view === 'setup' || view === 'unlock') {
    return (
      <>
        {/* keyed so that switching between set-up and unlock starts with empty fields */}
        <LockScreen key={view} mode={view} />
        <ErrorToast />
      </>
    );
  }

  // Switching pages mounts a new component, so every visit loads its data afresh. A
  // stock's page lies over the page it was opened from, which stays as it was (scroll,
  // focus, data) and out of reach of the keyboard until the stock's page closes.
  const Page = PAGES[page] ?? WatchlistPage;
  return (
    <div class="main-view">
      <Sidebar />
      <div class="content">
        <div class="page-holder" inert={stockOpen}>
          <Page />
        </div>
        {stockOpen && <StockRoute />}
      </div>
      <ErrorToast />
      <Notices />
    </div>
  );
}
