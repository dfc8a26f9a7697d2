import { splitFailure } from '../lib/quoteStatus.js';
import { useStore } from '../store.js';

// A failure shows its headline; the network library's words, where the backend gives
// them, go smaller beneath it.
export function ErrorToast() {
  const error = useStore((s) => s.error);
  const noticeKind = useStore((s) => s.noticeKind);
  if (!error) return null;
  const { headline, details } = splitFailure(error);
  return (
    <div class={noticeKind === 'alert' ? 'error-toast alert-notice' : 'error-toast'} role="alert">
      <div class="notice-headline">{headline}</div>
      {details && <div class="notice-details">{details}</div>}
    </div>
  );
}
