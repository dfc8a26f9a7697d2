import { XIcon } from './Icons.jsx';

// The frame of the form dialogs: a backdrop that swallows clicks (a stray click must not
// lose typed input), a modal panel named by its title, and a close button. `panelRef`
// reaches the panel, which keeps Tab inside it.
export function DialogFrame({ panelRef, titleId, title, className, onKeyDown, onClose, children }) {
  return (
    <div class="dialog-backdrop">
      <div
        ref={panelRef}
        class={className ? `dialog-panel ${className}` : 'dialog-panel'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={onKeyDown}
      >
        <div class="dialog-title-row">
          <h2 class="dialog-title" id={titleId}>
            {title}
          </h2>
          <button type="button" class="dialog-close" aria-label="关闭" onClick={onClose}>
            <XIcon size={20} />
          </button>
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
