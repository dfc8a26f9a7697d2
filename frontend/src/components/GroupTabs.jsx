import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { dropGroup } from '../lib/groups.js';
import { ChevronDownIcon, PlusIcon } from './Icons.jsx';

const ALL = '全部';

// The tabs that filter the list: 全部, then each group. A tablist with manual activation:
// ←/→ (and Home/End) move the focus between tabs, Enter or Space chooses one. Each group
// tab has a small menu (重命名, 删除, 左移, 右移), opened by its ▾, a right click, or
// Shift+F10 / the menu key on the focused tab; group tabs can also be dragged to a new
// place. `groups` are the tabs after 全部; `managed` tells whether a group's tab has the
// menu (a group whose last entry went, kept while chosen, has none: there is nothing
// stored to rename or delete). `active` is the chosen group, '' for 全部.
export function GroupTabs({ groups, managed, active, onSelect, onCreate, onRename, onDelete, onMove, onReorder }) {
  const listRef = useRef(null);
  const [menu, setMenu] = useState(null);
  // The group being dragged, and where it would land ({ name, after }).
  const [drag, setDrag] = useState(null);
  const [dropAt, setDropAt] = useState(null);
  // A tab moved from its menu keeps the focus once the strip shows the new order.
  const refocus = useRef(null);
  const movable = groups.filter(managed);

  // The chosen tab stays in view as the strip scrolls sideways.
  useLayoutEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active]);
  useLayoutEffect(() => {
    const moved = refocus.current;
    if (!moved || moved.order === groups.join('\n')) return;
    refocus.current = null;
    [...listRef.current.querySelectorAll('[role="tab"]')].find((t) => t.dataset.group === moved.name)?.focus();
  }, [groups]);

  function onKeyDown(e) {
    const tabs = [...listRef.current.querySelectorAll('[role="tab"]')];
    const at = tabs.indexOf(e.target);
    if (at < 0) return;
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to !== undefined && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      tabs[Math.max(0, Math.min(tabs.length - 1, to))].focus();
      return;
    }
    const name = e.target.dataset.group;
    if ((e.key === 'F10' && e.shiftKey) || e.key === 'ContextMenu') {
      e.preventDefault();
      if (name !== undefined && managed(name)) setMenu({ name, anchor: e.target });
    }
  }

  // Where a dragged tab would land: before the tab under the pointer or after it, by
  // which half the pointer is over.
  function dropPlace(e, name) {
    if (!drag || drag === name || !managed(name)) return null;
    const box = e.currentTarget.getBoundingClientRect();
    return { name, after: e.clientX > box.left + box.width / 2 };
  }

  const tabClass = (name, selected) => {
    let c = selected ? 'group-tab group-tab-active' : 'group-tab';
    if (drag !== null && drag === name) c += ' group-tab-dragged';
    if (dropAt?.name === name) c += dropAt.after ? ' drop-after' : ' drop-before';
    return c;
  };

  return (
    <div class="group-tabs">
      <div
        class="group-tablist"
        role="tablist"
        aria-label="分组筛选"
        ref={listRef}
        onKeyDown={onKeyDown}
        onWheel={(e) => {
          // A plain wheel scrolls the strip sideways once the groups outgrow it.
          const strip = e.currentTarget;
          if (e.deltaX || !e.deltaY || e.shiftKey || strip.scrollWidth <= strip.clientWidth) return;
          e.preventDefault();
          strip.scrollLeft += e.deltaY;
        }}
      >
        <button
          type="button"
          role="tab"
          class={tabClass(null, active === '')}
          aria-selected={active === ''}
          tabIndex={active === '' ? 0 : -1}
          onClick={() => onSelect('')}
        >
          {ALL}
        </button>
        {groups.map((name) => {
          const selected = name === active;
          const hasMenu = managed(name);
          return (
            <button
              key={name}
              type="button"
              role="tab"
              class={tabClass(name, selected)}
              data-group={name}
              aria-selected={selected}
              aria-haspopup={hasMenu ? 'menu' : undefined}
              aria-keyshortcuts={hasMenu ? 'Shift+F10' : undefined}
              tabIndex={selected ? 0 : -1}
              draggable={hasMenu}
              onClick={(e) => {
                const anchor = e.currentTarget;
                if (hasMenu && e.target.closest('.group-tab-more')) {
                  setMenu((open) => (open?.name === name ? null : { name, anchor }));
                } else onSelect(name);
              }}
              onContextMenu={(e) => {
                if (!hasMenu) return;
                e.preventDefault();
                setMenu({ name, anchor: e.currentTarget });
              }}
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = 'move';
                e.dataTransfer.setData('text/plain', name);
                setDrag(name);
              }}
              onDragOver={(e) => {
                const place = dropPlace(e, name);
                if (!place) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = 'move';
                if (place.name !== dropAt?.name || place.after !== dropAt?.after) setDropAt(place);
              }}
              onDragLeave={() => dropAt?.name === name && setDropAt(null)}
              onDrop={(e) => {
                const place = dropPlace(e, name);
                e.preventDefault();
                setDropAt(null);
                const next = place && dropGroup(movable, drag, name, place.after);
                if (next) onReorder(next);
              }}
              onDragEnd={() => {
                setDrag(null);
                setDropAt(null);
              }}
            >
              <span class="group-tab-name">{name}</span>
              {hasMenu && (
                <span class="group-tab-more" aria-hidden="true" title="分组菜单">
                  <ChevronDownIcon size={12} />
                </span>
              )}
            </button>
          );
        })}
      </div>
      <button type="button" class="group-add" aria-label="新建分组" title="新建分组" onClick={onCreate}>
        <PlusIcon size={14} />
      </button>
      {menu && (
        <GroupMenu
          name={menu.name}
          anchor={menu.anchor}
          first={movable[0] === menu.name}
          last={movable.at(-1) === menu.name}
          onClose={() => setMenu(null)}
          onRename={() => onRename(menu.name)}
          onDelete={() => onDelete(menu.name)}
          onMove={(step) => {
            refocus.current = { name: menu.name, order: groups.join('\n') };
            onMove(menu.name, step);
          }}
        />
      )}
    </div>
  );
}

// The menu of one group tab, placed under it (outside the strip, which clips what
// overflows it). The focus starts on the first item; ↑/↓, Home/End walk the items;
// Escape or Tab close it, giving the focus back to the tab; so do a click elsewhere and
// a scroll, leaving the focus where they put it.
function GroupMenu({ name, anchor, first, last, onClose, onRename, onDelete, onMove }) {
  const box = useRef(null);
  const r = anchor.getBoundingClientRect();
  const place = { left: `${Math.max(4, Math.min(r.left, window.innerWidth - 140))}px`, top: `${r.bottom + 4}px` };
  // Before the next key: one pressed as the menu shows belongs to it.
  useLayoutEffect(() => {
    box.current?.querySelector('[role="menuitem"]:not([disabled])')?.focus();
    // A press on the tab itself is left to its click, which closes the menu it opened.
    const away = (e) => !box.current?.contains(e.target) && !anchor.contains(e.target) && onClose();
    document.addEventListener('mousedown', away);
    // It stands where the tab was: a scroll of the page or the strip would leave it behind.
    document.addEventListener('scroll', onClose, true);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('scroll', onClose, true);
    };
    // The menu belongs to one opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The tab takes the focus back first, so that a dialog an item opens returns it there.
  const close = () => {
    onClose();
    if (anchor.isConnected) anchor.focus();
  };
  const choose = (action) => () => {
    close();
    action();
  };

  function onKeyDown(e) {
    const items = [...box.current.querySelectorAll('[role="menuitem"]:not([disabled])')];
    const at = items.indexOf(document.activeElement);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (to !== undefined) {
      e.preventDefault();
      items[(to + items.length) % items.length]?.focus();
    } else if (e.key === 'Escape') {
      // The page's dialogs listen for Escape too; this one is the menu's alone.
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab') {
      e.preventDefault();
      close();
    } else if (e.key.length === 1) {
      // A letter typed here is not the page's start of a new entry.
      e.stopPropagation();
    }
  }

  return (
    <div
      class="group-menu"
      role="menu"
      aria-label={`分组“${name}”`}
      ref={box}
      style={place}
      onKeyDown={onKeyDown}
    >
      <button type="button" role="menuitem" tabIndex={-1} onClick={choose(onRename)}>
        重命名
      </button>
      <button type="button" role="menuitem" tabIndex={-1} onClick={choose(onDelete)}>
        删除
      </button>
      <button type="button" role="menuitem" tabIndex={-1} disabled={first} onClick={choose(() => onMove(-1))}>
        左移
      </button>
      <button type="button" role="menuitem" tabIndex={-1} disabled={last} onClick={choose(() => onMove(1))}>
        右移
      </button>
    </div>
  );
}
