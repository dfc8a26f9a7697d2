import { importFindings } from '../lib/importFile.js';

// What reading the file found: rewritten codes, skipped totals lines, the columns used.
export function ImportSummary({ preview }) {
  const lines = importFindings(preview);
  if (lines.length === 0) return null;
  return (
    <ul class="import-findings">
      {lines.map((line) => (
        <li key={line}>{line}</li>
      ))}
    </ul>
  );
}
