import { changeColor, fixed2, signed2 } from '../lib/format.js';
import { INDEXES, quoteFigures, signedPercent } from '../lib/portfolio.js';

// The three market indexes, from the watchlist's own quote answer.
export function IndexStrip({ quotes }) {
  return (
    <div class="index-strip">
      {INDEXES.map(({ code, name }) => {
        const q = quoteFigures(quotes.get(code));
        const color = q?.traded ? changeColor(q.change) : 'var(--text-secondary)';
        return (
          <div class="index-item" key={code} data-code={code}>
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
