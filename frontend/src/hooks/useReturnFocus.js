import { useEffect, useRef } from 'preact/hooks';

// When a stock's page closes, the focus goes back to where it was opened: the row (or
// index) of the stock last shown, brought into view if the page moved away from it.
export function useReturnFocus(stockView, rows, pageRef) {
  const shown = useRef(null);
  useEffect(() => {
    if (stockView) {
      shown.current = stockView.items[stockView.index].code;
      return undefined;
    }
    const code = shown.current;
    shown.current = null;
    if (!code) return undefined;
    const selector = `.stock-row[data-code="${CSS.escape(code)}"], .index-item[data-code="${CSS.escape(code)}"]`;
    const target = document.querySelector(selector);
    if (target) {
      target.focus({ preventScroll: true });
      if (!isInView(target, pageRef.current)) target.scrollIntoView({ block: 'nearest' });
      return undefined;
    }
    // The row is outside the rows drawn: scroll to where it stands, then focus it once drawn.
    const index = rows.findIndex((r) => r.stock.code === code);
    const scroller = pageRef.current;
    if (index < 0 || !scroller) return undefined;
    const estimate = scroller.scrollHeight / Math.max(1, rows.length);
    scroller.scrollTop = index * estimate - scroller.clientHeight / 2;
    let frame = requestAnimationFrame(function look(tries = 0) {
      const row = document.querySelector(selector);
      if (row) {
        row.focus();
        row.scrollIntoView({ block: 'nearest' });
      } else if (tries < 10) frame = requestAnimationFrame(() => look(tries + 1));
    });
    return () => cancelAnimationFrame(frame);
    // Only the opening and closing of the page matter here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stockView]);
}

function isInView(el, scroller) {
  if (!scroller) return true;
  const a = el.getBoundingClientRect();
  const b = scroller.getBoundingClientRect();
  return a.top >= b.top && a.bottom <= b.bottom;
}
