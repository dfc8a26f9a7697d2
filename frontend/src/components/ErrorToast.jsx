import { useStore } from '../store.js';

export function ErrorToast() {
  const { error } = useStore();
  if (!error) return null;
  return (
    <div class="error-toast" role="alert">
      {error}
    </div>
  );
}
