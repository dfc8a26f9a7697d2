import { useEffect, useState } from 'preact/hooks';
import { closeStock } from '../store.js';

// The stock's page is a chunk of its own, fetched when a stock is first opened, so that
// the list's script carries neither it nor its charts.
let loading = null;
const loadPage = () => {
  loading ??= import('./StockPage.jsx').catch((e) => {
    loading = null;
    throw e;
  });
  return loading;
};

export function StockRoute() {
  const [Page, setPage] = useState(null);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    setFailed(false);
    loadPage().then(
      (m) => current && setPage(() => m.StockPage),
      () => current && setFailed(true),
    );
    return () => {
      current = false;
    };
  }, [attempt]);
  if (Page) return <Page />;
  return (
    <div class="stock-page">
      <div class="page-loading page-failed">
        <span>{failed ? '加载失败' : '加载中...'}</span>
        {failed && (
          <button type="button" class="button-retry" onClick={() => setAttempt((n) => n + 1)}>
            重试
          </button>
        )}
        <button type="button" class="button-back" onClick={closeStock}>
          返回
        </button>
      </div>
    </div>
  );
}
