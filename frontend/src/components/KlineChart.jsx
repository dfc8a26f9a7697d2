import { useEffect, useRef, useState } from 'preact/hooks';
import { fetchKline } from '../api/api.js';
import { chartColors, watchAppearance } from '../lib/chartTheme.js';
import { headline, lots } from '../lib/intraday.js';
import { MA_PERIODS, chartStyles, toBars, volumeUnit } from '../lib/kline.js';
import { ChartFailure } from './ChartFailure.jsx';

export const KLINE_COUNT = 640;

// The library is fetched once, when the first K-line chart opens; a failed load is
// forgotten so that 重试 fetches it again.
let library = null;
export function loadChartLibrary() {
  library ??= import('../lib/klinecharts.js').catch((e) => {
    library = null;
    throw e;
  });
  return library;
}

const ZOOM_STEP = 1.25;
const SCROLL_STEP = 80;

// Candles with MA5/10/20/60 and a volume pane. `period`: 'day' | 'week' | 'month';
// `adjust`: 'qfq' | 'none'. The library brings the wheel zoom, the drag scroll and the
// crosshair with its legend; the parent's keys reach it through `controls` (a ref it
// fills with `zoom` and `scroll`).
export function KlineChart({ code, period, adjust, controls }) {
  const boxRef = useRef(null);
  const chartRef = useRef(null);
  const libRef = useRef(null);
  // The stock shown, for the appearance watcher set up once.
  const codeRef = useRef(code);
  codeRef.current = code;
  const [failure, setFailure] = useState('');
  const [loading, setLoading] = useState(true);
  const [attempt, setAttempt] = useState(0);

  if (controls) {
    controls.current = {
      zoom: (inward) => chartRef.current?.zoomAtCoordinate(inward ? ZOOM_STEP : 1 / ZOOM_STEP),
      scroll: (toOlder) => chartRef.current?.scrollByDistance(toOlder ? SCROLL_STEP : -SCROLL_STEP),
    };
  }

  useEffect(() => {
    let current = true;
    setLoading(true);
    Promise.all([loadChartLibrary(), fetchKline(code, period, adjust, KLINE_COUNT)]).then(
      ([lib, rows]) => {
        if (!current || !boxRef.current) return;
        performance.mark('moravik:kline-answer');
        setFailure('');
        setLoading(false);
        libRef.current = lib;
        let chart = chartRef.current;
        if (!chart) {
          chart = lib.init(boxRef.current, {
            locale: 'zh-CN',
            timezone: 'Asia/Shanghai',
            styles: chartStyles(chartColors(), volumeUnit(code)),
            // Volumes in 手 as people read them: 万 and 亿 rather than K and M.
            formatter: { formatBigNumber: (value) => lots(Number(value)) },
            // The page's own keys move through the list and steer this chart.
            hotkey: { enabled: false },
          });
          chart.createIndicator({ name: 'MA', calcParams: MA_PERIODS, paneId: 'candle_pane' }, true);
          chart.createIndicator('VOL');
          chartRef.current = chart;
        }
        const bars = toBars(rows);
        // The page moves from stock to stock in the same chart: the legend follows the unit.
        chart.setStyles(chartStyles(chartColors(), volumeUnit(code)));
        chart.setSymbol({ ticker: code, pricePrecision: 2, volumePrecision: 0 });
        chart.setPeriod({ type: period, span: 1 });
        // All bars at once; the service gives no older ones to scroll back into.
        chart.setDataLoader({ getBars: ({ type, callback }) => callback(type === 'init' ? bars : [], false) });
        performance.mark('moravik:kline-set');
      },
      (e) => {
        if (!current) return;
        setLoading(false);
        setFailure(String(e));
      },
    );
    return () => {
      current = false;
    };
  }, [code, period, adjust, attempt]);

  useEffect(
    () =>
      watchAppearance(() => {
        chartRef.current?.setStyles(chartStyles(chartColors(), volumeUnit(codeRef.current)));
      }),
    [],
  );

  useEffect(
    () => () => {
      if (chartRef.current) libRef.current?.dispose(chartRef.current);
    },
    [],
  );

  // The chart's box stays while a failure is shown over it, so that an answer to 重试
  // finds it, and the chart made before keeps its zoom.
  return (
    <div class="kline-chart">
      <div class="kline-box" ref={boxRef} aria-label="K线图" />
      {loading && !failure && <div class="chart-loading">加载中...</div>}
      {failure && (
        <div class="chart-cover">
          <ChartFailure text={headline(failure)} onRetry={() => setAttempt((n) => n + 1)} />
        </div>
      )}
    </div>
  );
}
