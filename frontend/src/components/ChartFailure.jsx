// A chart that could not load: the failure's headline where the chart would be, and a
// button to ask again.
export function ChartFailure({ text, onRetry }) {
  return (
    <div class="chart-failure" role="alert">
      <span class="chart-failure-text">{text}</span>
      <button type="button" class="button-retry" onClick={onRetry}>
        重试
      </button>
    </div>
  );
}
