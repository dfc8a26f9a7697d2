// What the benchmarks of the page in chromium share: the script they run in the page
// before its own, a long watchlist to seed the backend with, and a choice of group.
import { createNumbered, PASSWORD } from '../tests/e2e/support.mjs';

// Runs in the page, before its own scripts. Marks `bench:COMMAND` as the page reads the
// answer of each command in `answers` (and keeps its text in __benchAnswer[COMMAND]), and
// `bench:input` at the time of each click, change and Enter. __benchAfterPaint() resolves
// with the time of the first task after the next frame; __benchArm(AFTER) makes __benchPainted
// resolve with that time once the rows drawn differ from what they are now (or, given the
// name of a mark, from what they were when that mark was next made), read by
// __benchSince(MARK) as the time since the last MARK. __benchScroll(STEP, FRAMES) scrolls
// the list from its top by STEP pixels a frame and resolves with the frame intervals.
function inPage(answers) {
  window.__benchAnswer = {};
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await text.call(this);
    const command = this.url.slice(this.url.lastIndexOf('/') + 1);
    if (answers.includes(command)) {
      window.__benchAnswer[command] = body;
      performance.mark(`bench:${command}`);
    }
    return body;
  };
  const input = (e) => performance.mark('bench:input', { startTime: e.timeStamp });
  document.addEventListener('click', input, true);
  document.addEventListener('change', input, true);
  document.addEventListener('keydown', (e) => e.key === 'Enter' && input(e), true);
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(null);
      }),
    );
  window.__benchAfterPaint = afterPaint;
  // The rows as a short text: the first and the last drawn row's code, and their count.
  // Older builds' rows carry no code: the start of their text stands in.
  const rowsNow = () => {
    const rows = document.querySelectorAll('.stock-row');
    if (rows.length === 0) return null;
    const code = (row) => row.dataset.code ?? row.textContent.slice(0, 24);
    return `${code(rows[0])}|${code(rows[rows.length - 1])}|${rows.length}`;
  };
  window.__benchArm = (after) => {
    const armed = performance.now();
    let before = rowsNow();
    window.__benchPainted = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const now = rowsNow();
        // A redraw still under way from an earlier step is not the one measured.
        if (after && !performance.getEntriesByName(after, 'mark').some((m) => m.startTime >= armed)) {
          before = now;
          return;
        }
        if (now === null || now === before) return;
        observer.disconnect();
        afterPaint().then(resolve);
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    });
  };
  window.__benchSince = async (markName) => {
    const painted = await window.__benchPainted;
    const marks = performance.getEntriesByName(markName, 'mark');
    return painted - marks[marks.length - 1].startTime;
  };
  window.__benchScroll = (step, frames) =>
    new Promise((resolve) => {
      const row = document.querySelector('.stock-row');
      let scroller = row?.parentElement;
      while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
      scroller = scroller ?? document.scrollingElement;
      scroller.scrollTop = 0;
      const intervals = [];
      let last = performance.now();
      let n = 0;
      const tick = (t) => {
        intervals.push(t - last);
        last = t;
        scroller.scrollTop += step;
        if (++n < frames) requestAnimationFrame(tick);
        // The first interval is the wait for the first frame, not a frame.
        else resolve(intervals.slice(1));
      };
      requestAnimationFrame(tick);
    });
}

// The script for playwright's addInitScript: the above, marking the answers of the
// commands named, then `more` (a function of no arguments, which runs in the page too).
export function pageScript(answers = [], more = null) {
  return { content: `(${inPage})(${JSON.stringify(answers)});${more ? `(${more})();` : ''}` };
}

// A new backend's password set and `count` entries in eight groups, then locked. With
// `columns`, the list shows those (where the build has a choice of columns).
export const GROUPS = 8;
export async function seed(server, count, columns = null) {
  await server.invoke('setup_master_password', { password: PASSWORD });
  const settings = columns && (await server.invoke('get_settings'));
  if (settings && 'watchlist_columns' in settings) {
    await server.invoke('save_settings', { settings: { ...settings, watchlist_columns: columns } });
  }
  await createNumbered(server, count, GROUPS, (i) => ({ cost_price: 10 + (i % 50), quantity: 100 }));
  await server.invoke('lock');
}

// Chooses a group ('' for all) the way the build offers it: a tab, or the drop-down of
// older builds.
export async function chooseGroup(page, name) {
  const tab = page.getByRole('tab', { name: name || '全部', exact: true });
  if (await tab.count()) await tab.click();
  else await page.locator('.filter-select').selectOption(name);
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
