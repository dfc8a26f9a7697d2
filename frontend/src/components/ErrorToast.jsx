import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { takesText } from '../lib/keys.js';
import { splitFailure } from '../lib/quoteStatus.js';
import { closeAlertNotice, closeUndoNotice, useStore } from '../store.js';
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

// The notices that stay a while, stacked at the foot of the window: the alerts that fired
// and the offer to undo a deletion. While any shows, the pages get room beneath their
// content as tall as the stack, so that it never covers the list's last row.
export function Notices() {
  const alert = useStore((s) => s.alertNotice);
  const undo = useStore((s) => s.undoNotice);
  const box = useRef(null);
  useLayoutEffect(() => {
    const root = document.documentElement;
    if ((!alert && !undo) || !box.current) return undefined;
    root.style.setProperty('--notice-space', `${box.current.offsetHeight + 28}px`);
    return () => root.style.removeProperty('--notice-space');
  }, [alert, undo]);
  if (!alert && !undo) return null;
  return (
    <div ref={box} class="notice-stack">
      {alert && <AlertNotice notice={alert} />}
      {undo && <UndoNotice notice={undo} />}
    </div>
  );
}

// Alerts that fired, a line each, with a button to close them.
function AlertNotice({ notice }) {
  return (
    <div class="error-toast alert-notice" role="status">
      <div class="notice-headline">{notice.text}</div>
      <button type="button" class="notice-close" aria-label="关闭提醒" onClick={() => closeAlertNotice(notice)}>
        <XIcon size={16} />
      </button>
    </div>
  );
}

// What was deleted, and the button that brings it back; Ctrl+Z does the same where no
// field or dialog takes the key. The notice goes at once, so that a second press cannot
// bring the entry back twice.
function UndoNotice({ notice }) {
  const undo = () => {
    closeUndoNotice(notice);
    notice.undo();
  };
  const latest = useRef(undo);
  latest.current = undo;
  useEffect(() => {
    const onKey = (e) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'z') return;
      if (e.defaultPrevented || takesText(e.target) || document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      latest.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div class="undo-notice" role="status">
      <span class="notice-headline">{notice.text} · </span>
      <button type="button" class="notice-undo" aria-keyshortcuts="Control+Z" onClick={undo}>
        撤销
      </button>
    </div>
  );
}
