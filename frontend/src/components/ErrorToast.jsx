import { useStore } from '../store.js';

export function ErrorToast() {
  const { error, noticeKind } = useStore();
  if (!error) return null;
  return (
    <div class={noticeKind === 'alert' ? 'error-toast alert-notice' : 'error-toast'} role="alert">
      {error}
    </div>
  );
}
