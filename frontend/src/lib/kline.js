// K-line bars as the chart library takes them, and the library's styles from our colours.
// Pure, apart from the colours handed in.

// A bar's date is its trading day, placed at midnight in Shanghai whatever the
// computer's own zone, as the chart shows it in that zone.
export const dayStamp = (date) => Date.parse(`${date}T00:00:00+08:00`);

export function toBars(rows) {
  const bars = [];
  for (const r of rows ?? []) {
    const timestamp = dayStamp(r?.date);
    if (!Number.isFinite(timestamp)) continue;
    bars.push({ timestamp, open: r.open, high: r.high, low: r.low, close: r.close, volume: r.volume });
  }
  return bars;
}

export const MA_PERIODS = [5, 10, 20, 60];

// Volumes as the chart service gives them: A-shares in 手 (lots of 100), Hong Kong stocks
// in shares (their board lots differ from stock to stock).
export const volumeUnit = (code) => (String(code ?? '').startsWith('hk') ? '股' : '手');

export function chartStyles(colors, unit = '手') {
  const change = { upColor: colors.up, downColor: colors.down, noChangeColor: colors.flat };
  const axis = {
    axisLine: { color: colors.grid },
    tickLine: { color: colors.grid },
    tickText: { color: colors.text },
  };
  return {
    grid: { horizontal: { color: colors.grid }, vertical: { color: colors.grid } },
    candle: {
      bar: {
        ...change,
        upBorderColor: colors.up,
        downBorderColor: colors.down,
        noChangeBorderColor: colors.flat,
        upWickColor: colors.up,
        downWickColor: colors.down,
        noChangeWickColor: colors.flat,
      },
      priceMark: { last: change, high: { color: colors.primary }, low: { color: colors.primary } },
      // The crosshair's legend: the bar's date, prices, change against the bar before, and
      // volume in its unit.
      tooltip: {
        title: { show: false },
        legend: {
          color: colors.primary,
          template: [
            { title: 'time', value: '{time}' },
            { title: 'open', value: '{open}' },
            { title: 'high', value: '{high}' },
            { title: 'low', value: '{low}' },
            { title: 'close', value: '{close}' },
            { title: 'change', value: '{change}' },
            { title: `成交量(${unit})：`, value: '{volume}' },
          ],
        },
      },
    },
    indicator: {
      ohlc: change,
      bars: [{ ...change }],
      tooltip: { legend: { color: colors.primary } },
    },
    xAxis: axis,
    yAxis: axis,
    separator: { color: colors.grid },
    crosshair: {
      horizontal: { line: { color: colors.text }, text: { backgroundColor: colors.text } },
      vertical: { line: { color: colors.text }, text: { backgroundColor: colors.text } },
    },
  };
}
