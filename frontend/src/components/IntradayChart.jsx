import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { fetchMinutes } from '../api/api.js';
import { chartColors, toneOf, watchAppearance } from '../lib/chartTheme.js';
import { drawIntraday, layout } from '../lib/drawIntraday.js';
import { fixed2, signed2 } from '../lib/format.js';
import { headline, lots, percentOf, placePoints, pointAtOrBefore, slotAt, timeOfSlot } from '../lib/intraday.js';
import { ChartFailure } from './ChartFailure.jsx';

// The intraday chart, drawn on a canvas of our own: the fixed session axis with the lunch
// break closed is what the chart library does not draw. `tick` changes with every quote
// refresh, which fetches the minutes again; `quotePrevClose` stands in when the minutes
// come without a previous close.
export function IntradayChart({ code, tick, quotePrevClose }) {
  const canvasRef = useRef(null);
  const [data, setData] = useState(null);
  const [failure, setFailure] = useState('');
  const [hover, setHover] = useState(null);
  const [size, setSize] = useState(null);
  const [attempt, setAttempt] = useState(0);
  const [, setTheme] = useState(0);

  useEffect(() => {
    let current = true;
    fetchMinutes(code).then(
      (answer) => {
        if (!current) return;
        performance.mark('moravik:minutes-answer');
        setFailure('');
        setData({ date: answer.date, prevClose: answer.prev_close, slots: placePoints(answer.points) });
      },
      (e) => current && setFailure(String(e)),
    );
    return () => {
      current = false;
    };
  }, [code, tick, attempt]);

  useEffect(() => watchAppearance(() => setTheme((n) => n + 1)), []);

  // The canvas follows its box; at the device's pixel ratio so that lines stay sharp.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const observer = new ResizeObserver(() => {
      const box = canvas.parentElement.getBoundingClientRect();
      setSize({ width: Math.floor(box.width), height: Math.floor(box.height) });
    });
    observer.observe(canvas.parentElement);
    return () => observer.disconnect();
  }, [failure]);

  const prevClose = data?.prevClose > 0 ? data.prevClose : quotePrevClose;
  const drawable = data && size && size.width > 0 && prevClose > 0;

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!drawable || !canvas) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(size.width * ratio);
    const height = Math.round(size.height * ratio);
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    drawIntraday(canvas.getContext('2d'), {
      width: size.width,
      height: size.height,
      ratio,
      slots: data.slots,
      prevClose,
      colors: chartColors(),
      hover,
    });
    performance.mark('moravik:intraday-drawn');
  });

  if (failure) return <ChartFailure text={headline(failure)} onRetry={() => setAttempt((n) => n + 1)} />;

  const onMove = (e) => {
    if (!drawable) return;
    const geo = layout(size.width, size.height);
    const x = e.clientX - e.currentTarget.getBoundingClientRect().left - geo.left;
    setHover(pointAtOrBefore(data.slots, slotAt(x, geo.plotWidth)));
  };
  const last = data ? pointAtOrBefore(data.slots, data.slots.length - 1) : null;
  const shown = hover ?? last;
  const point = shown !== null ? data.slots[shown] : null;
  const colors = chartColors();
  return (
    <div class="intraday-chart">
      <div class="chart-legend" aria-live="off">
        {point ? (
          <>
            <span>{`时间 ${timeOfSlot(shown)}`}</span>
            <span style={{ color: toneOf(colors, point.price, prevClose) }}>{`价格 ${fixed2(point.price)}`}</span>
            <span style={{ color: toneOf(colors, point.price, prevClose) }}>
              {`涨跌 ${signed2(point.price - prevClose)} ${percentOf(point.price, prevClose)}`}
            </span>
            <span style={{ color: colors.average }}>{`均价 ${fixed2(point.avg_price)}`}</span>
            <span>{`成交量 ${lots(point.volume)}手`}</span>
          </>
        ) : (
          <span>{data ? '暂无分时数据' : '加载中...'}</span>
        )}
      </div>
      <div class="chart-canvas-box">
        <canvas
          ref={canvasRef}
          class="chart-canvas"
          aria-label="分时图"
          onMouseMove={onMove}
          onMouseLeave={() => setHover(null)}
        />
      </div>
    </div>
  );
}
