import { watchLocked } from '../lockout.js';
import { setSettings } from '../store.js';
import { invoke as send } from './transport.js';

// Any command that finds the backend locked sends the main view to the unlock screen.
const invoke = (name, args) => watchLocked(send(name, args));

// One thin wrapper per command; argument keys are the backend's, unchanged.
export const checkHasMasterPassword = () => invoke('check_has_master_password');
export const setupMasterPassword = (password) => invoke('setup_master_password', { password });
export const unlock = (password) => invoke('unlock', { password });
export const lock = () => invoke('lock');
// Checks the old password; the new one seals the same data key, so nothing else changes.
export const changeMasterPassword = (oldPassword, newPassword) =>
  invoke('change_master_password', { old_password: oldPassword, new_password: newPassword });
export const getStocks = () => invoke('get_stocks');
export const createStock = (req) => invoke('create_stock', { req });
export const updateStock = (req) => invoke('update_stock', { req });
export const deleteStock = (id) => invoke('delete_stock', { id });
export const renameGroup = (from, to) => invoke('rename_group', { from, to });
// The user's own order: every id of the list in its new order (those left out keep their place).
export const setStockOrder = (ids) => invoke('set_stock_order', { ids });
// Resolves with the entry as stored now.
export const pinStock = (id, pinned) => invoke('pin_stock', { id, pinned });
// Group names: the stored groups in their order, then those only entries name, in text order.
export const getGroups = () => invoke('get_groups');
// An empty group, stored last; resolves with the new getGroups answer.
export const createGroup = (name) => invoke('create_group', { name });
// deleteEntries false: the entries move to 自选; true: they are deleted with their alerts.
// Resolves with { moved, deleted }.
export const deleteGroup = (name, deleteEntries) => invoke('delete_group', { name, delete_entries: deleteEntries });
// The names in their new order; resolves with the new getGroups answer.
export const setGroupOrder = (names) => invoke('set_group_order', { names });
export const fetchQuotes = (codes) => invoke('fetch_quotes', { codes });
export const getDashboard = () => invoke('get_dashboard');
export const getSettings = () => invoke('get_settings');
// What was saved is what the page goes by from now on (the idle count, the refresh).
export const saveSettings = (settings) =>
  invoke('save_settings', { settings }).then((value) => {
    setSettings(settings);
    return value;
  });
// Stores settings the page shows already (the list's columns, applied as they are chosen).
export const storeSettings = (settings) => invoke('save_settings', { settings });
export const exportData = () => invoke('export_data');
// The desktop window's own: shows the folder its downloads are saved in.
export const openDownloadFolder = () => invoke('open_download_folder');
export const wipeAllData = () => invoke('wipe_all_data');
export const getAlerts = () => invoke('get_alerts');
export const createAlert = (code, kind, threshold) => invoke('create_alert', { code, kind, threshold });
export const updateAlert = (id, threshold, enabled) => invoke('update_alert', { id, threshold, enabled });
export const deleteAlert = (id) => invoke('delete_alert', { id });
export const checkAlerts = (quotes) => invoke('check_alerts', { quotes });
// The most recent firings, newest first; marking them seen goes up to one entry's id.
export const getAlertLog = () => invoke('get_alert_log');
export const markAlertLogSeen = (through) => invoke('mark_alert_log_seen', { through });
// Works while locked, and only with the typed confirmation word.
export const resetVault = (confirm) => invoke('reset_vault', { confirm });
export const exportCsv = () => invoke('export_csv');
// mode: 'merge' or 'replace'; a dry run answers the same counts and writes nothing.
export const importData = (document, mode, dryRun = false) =>
  invoke('import_data', dryRun ? { document, mode, dry_run: true } : { document, mode });
// The charts of one stock. period: 'day' | 'week' | 'month'; adjust: 'qfq' (forward
// adjusted) or 'none'; at most 640 bars, oldest first.
export const fetchKline = (code, period, adjust, count) => invoke('fetch_kline', { code, period, adjust, count });
export const fetchMinutes = (code) => invoke('fetch_minutes', { code });
export const suggestStocks = (query) => invoke('suggest_stocks', { query });
