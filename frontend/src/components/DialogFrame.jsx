import { useRef } from 'preact/hooks';
import { keepTabInside, useEscape } from '../lib/keys.js';
import { XIcon } from './Icons.jsx';

// The frame of the form dialogs: a backdrop that swallows clicks (a stray click must not
// lose typed input), a modal panel named by its title, and a close button. Escape closes
// it like the button wherever the focus is, even outside the panel; Tab stays inside the
// panel, as the page behind is inert. `onKeyDown` gets every other key pressed in the
// panel; `panelRef`, if given, reaches the panel. `role` is 'alertdialog' for a dialog
// that asks before something is lost; `closeButton` false leaves the close icon out, for
// a dialog whose own buttons say what closing means.
export function DialogFrame({
  panelRef,
  titleId,
  title,
  className,
  role = 'dialog',
  closeButton = true,
  onKeyDown,
  onClose,
  children,
}) {
  const ownPanel = useRef(null);
  const panel = panelRef ?? ownPanel;
  useEscape(onClose);
  return (
    <div class="dialog-backdrop">
      <div
        ref={panel}
        class={className ? `dialog-panel ${className}` : 'dialog-panel'}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={(e) => {
          if (!keepTabInside(e, panel.current)) onKeyDown?.(e);
        }}
      >
        <div class="dialog-title-row">
          <h2 class="dialog-title" id={titleId}>
            {title}
          </h2>
          {closeButton && (
            <button type="button" class="dialog-close" aria-label="关闭" onClick={onClose}>
              <XIcon size={20} />
            </button>
          )}
        </div>
        {children}
      </div>
    </div>
  );
}

// 取消 and 保存 at the foot of a form.
export function DialogButtons({ onCancel, onSave }) {
  return (
    <div class="dialog-buttons">
      <button type="button" class="button-cancel" onClick={onCancel}>
        取消
      </button>
      <button type="button" class="button-save" onClick={onSave}>
        保存
      </button>
    </div>
  );
}
