import { useLayoutEffect, useState } from 'preact/hooks';
import { getAlertLog, markAlertLogSeen } from '../api/api.js';
import { firedAtText, kindLabel, thresholdText } from '../lib/alerts.js';
import { fixed2 } from '../lib/format.js';
import { clearUnseenFirings, reportError } from '../store.js';
import { DialogFrame } from './DialogFrame.jsx';

// The alert log: the most recent firings, newest first, each with its time, stock,
// condition and price. A firing not yet shown when the log was last opened carries a
// mark; opening the log marks every firing it shows as seen, one that fires meanwhile
// stays marked for next time.
export function AlertLogDialog({ onClose }) {
  const [entries, setEntries] = useState(null);

  // A layout effect: read at once on opening, without waiting for the next frame.
  useLayoutEffect(() => {
    let live = true;
    getAlertLog().then((log) => {
      if (!live) return;
      setEntries(log);
      clearUnseenFirings();
      if (log.length > 0 && !log[0].seen) markAlertLogSeen(log[0].id).catch(reportError);
    }, reportError);
    return () => {
      live = false;
    };
  }, []);

  return (
    <DialogFrame titleId="alert-log-title" title="提醒记录" className="alert-log-dialog" onClose={onClose}>
      {entries === null ? (
        <p class="alert-empty">加载中…</p>
      ) : entries.length === 0 ? (
        <p class="alert-empty">暂无提醒记录</p>
      ) : (
        <table class="alert-log">
          <thead>
            <tr>
              <th scope="col">时间</th>
              <th scope="col">股票</th>
              <th scope="col">条件</th>
              <th scope="col">价格</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e) => (
              <tr key={e.id} class={e.seen ? 'alert-log-row' : 'alert-log-row alert-log-unseen'}>
                <td>
                  {!e.seen && (
                    <span class="alert-log-new" title="上次查看后触发">
                      新
                    </span>
                  )}
                  {firedAtText(e.fired_at)}
                </td>
                <td>{e.name ? `${e.name} ${e.code}` : e.code}</td>
                <td>
                  {kindLabel(e.kind)} {thresholdText(e.kind, e.threshold)}
                </td>
                <td>{fixed2(e.current_price)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </DialogFrame>
  );
}
