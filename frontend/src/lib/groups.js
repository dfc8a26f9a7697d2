// The group tabs above the list: which groups they show, in what order, and how a move
// or a drop changes that order. Plain lists of names, so the page and its tests share them.

// The tabs after 全部: the groups as the backend lists them (`stored`, the user's order,
// or null before the first answer), then any group an entry names that the answer does
// not hold yet (an entry added since), in order of first appearance. `active` is the
// filter: a group whose last entry went keeps its tab while it stays chosen, so the user
// sees what the empty list is filtered by. The empty name (kept from old data) has no tab
// of its own: the empty filter is 全部.
export function tabGroups(stored, stocks, active = '') {
  const names = (stored ?? []).filter(Boolean);
  const seen = new Set(['', ...names]);
  for (const { group_name: name } of stocks) {
    if (!seen.has(name)) {
      seen.add(name);
      names.push(name);
    }
  }
  if (active && !seen.has(active)) names.push(active);
  return names;
}

// The order with `name` moved one place left (step -1) or right (+1); null when it is
// already at that end or not in the list.
export function moveGroup(names, name, step) {
  const at = names.indexOf(name);
  const to = at + step;
  if (at < 0 || to < 0 || to >= names.length) return null;
  const next = [...names];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

// The order after `name` is dropped on the tab `target`, before it or `after` it; null
// when nothing changes (dropped on itself, or where it already was).
export function dropGroup(names, name, target, after) {
  if (name === target || !names.includes(name) || !names.includes(target)) return null;
  const rest = names.filter((n) => n !== name);
  const at = rest.indexOf(target) + (after ? 1 : 0);
  const next = [...rest.slice(0, at), name, ...rest.slice(at)];
  return next.every((n, i) => n === names[i]) ? null : next;
}

// What the summary says about how much of the list it covers: "3/8 只" when a group is
// chosen or a search narrows the rows, nothing when every entry shows.
export function coverageText(shown, total, filtered) {
  return filtered || shown !== total ? `${shown}/${total} 只` : '';
}
