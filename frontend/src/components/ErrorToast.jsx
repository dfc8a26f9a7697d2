import { useLayoutEffect, useRef } from 'preact/hooks';
import { splitFailure } from '../lib/quoteStatus.js';
import { closeAlertNotice, useStore } from '../store.js';
import { XIcon } from './Icons.jsx';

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

// Alerts that fired, a line each, with a button to close them. While it shows, the pages
// get room beneath their content as tall as the notice, so that it never covers the
// list's last row.
export function AlertNotice() {
  const notice = useStore((s) => s.alertNotice);
  const box = useRef(null);
  useLayoutEffect(() => {
    const root = document.documentElement;
    if (!notice || !box.current) return undefined;
    root.style.setProperty('--notice-space', `${box.current.offsetHeight + 28}px`);
    return () => root.style.removeProperty('--notice-space');
  }, [notice]);
  if (!notice) return null;
  return (
    <div ref={box} class="error-toast alert-notice" role="status">
      <div class="notice-headline">{notice.text}</div>
      <button type="button" class="notice-close" aria-label="关闭提醒" onClick={() => closeAlertNotice(notice)}>
        <XIcon size={16} />
      </button>
    </div>
  );
}
