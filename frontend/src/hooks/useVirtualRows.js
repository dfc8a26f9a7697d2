import {
  Virtualizer,
  defaultRangeExtractor,
  elementScroll,
  observeElementOffset,
  observeElementRect,
} from '@tanstack/virtual-core';
import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';

// A long list keeps only the rows in view, and a margin of rows on either side, in the
// document: ten thousand rows took seconds to draw, and as long again after each return
// to the page. `scrollRef` is the element that scrolls, `listRef` the element the rows are
// placed in (it need not start at the top of what scrolls). Each row is positioned at
// `item.start - margin`; rows that vary in height are measured through `measure` (with
// their index in `data-index`, and `getKey` naming the entry a size belongs to), rows of
// a fixed height need not be.
//
// A row that holds the focus stays in the document however far the list scrolls away
// from it, so that the keyboard never loses its place; so does row `keep` (the list's
// one Tab stop, see WatchlistPage), so that Tab can always come back to it, and a key
// that moves far (End, PageDown) has a row to focus before the list scrolls there.
export function useVirtualRows({ count, getKey, scrollRef, listRef, estimate = 44, gap = 8, overscan = 10, keep = null }) {
  const [, redraw] = useReducer((n) => n + 1, 0);
  const [margin, setMargin] = useState(0);
  const focused = useRef(null);

  const options = {
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimate,
    getItemKey: getKey,
    gap,
    overscan,
    scrollMargin: margin,
    rangeExtractor: (range) => {
      const indexes = defaultRangeExtractor(range);
      for (const at of [focused.current, keep]) {
        if (at !== null && at < range.count && !indexes.includes(at)) indexes.push(at);
      }
      return indexes.sort((a, b) => a - b);
    },
    observeElementRect,
    observeElementOffset,
    scrollToFn: elementScroll,
    onChange: () => redraw(),
  };
  const [virtualizer] = useState(() => new Virtualizer(options));
  virtualizer.setOptions(options);

  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  // After every draw, on purpose: any draw may change what stands above the rows. A
  // margin that moved less than a pixel is left, so the second draw sets nothing.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    virtualizer._willUpdate();
    // What comes above the rows (headings, filters) may change height at any time.
    const scroller = scrollRef.current;
    const list = listRef.current;
    if (!scroller || !list) return;
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    if (Math.abs(top - margin) >= 1) setMargin(top);
  });

  const onFocusIn = (e) => {
    const row = e.target.closest('[data-index]');
    focused.current = row ? Number(row.dataset.index) : null;
  };
  const onFocusOut = (e) => {
    if (!e.currentTarget.contains(e.relatedTarget)) focused.current = null;
  };

  return {
    items: virtualizer.getVirtualItems(),
    totalSize: virtualizer.getTotalSize(),
    margin,
    measure: virtualizer.measureElement,
    onFocusIn,
    onFocusOut,
  };
}
