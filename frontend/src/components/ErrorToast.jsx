import { useStore } from '../store.js';

export function ErrorToast() {
  const error = useStore((s) => s.error);
  const noticeKind = useStore((s) => s.noticeKind);
  if (!error) return null;
  return (
    <div class={noticeKind === 'alert' ? 'error-toast alert-notice' : 'error-toast'} role="alert">
      {error}
    </div>
  );
}
