import { changeColor, fixed2, signed2 } from '../lib/format.js';
import { INDEXES, quoteFigures, signedPercent } from '../lib/portfolio.js';

// The market indexes, from the watchlist's own quote answer. A click (or Enter)
// opens one's own page.
export function IndexStrip({ quotes, onOpen }) {
  return (
    <div class="index-strip">
      {INDEXES.map(({ code, name }, i) => {
        const q = quoteFigures(quotes.get(code));
        const color = q?.traded ? changeColor(q.change) : 'var(--text-secondary)';
        return (
          <div
            class="index-item"
            key={code}
            data-code={code}
            role="button"
            tabIndex={0}
            onClick={() => onOpen(i)}
            onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && onOpen(i)}
          >
            <span class="index-name">{name}</span>
            <span class="index-level" style={{ color }}>
              {q ? fixed2(q.price) : '--'}
            </span>
            <span class="index-change" style={{ color }}>
              {q?.traded ? `${signed2(q.change)} ${signedPercent(q.percent)}` : '--'}
            </span>
          </div>
        );
      })}
    </div>
  );
}
