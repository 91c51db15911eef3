// The only door to the application: one function per command and per event, so that no other module
// names one. Each returns the command's promise; a rejection carries the application's text.

function bridge() {
  return globalThis.__VAND__;
}

// Every call goes through here so that a missing bridge or a bridge that
// throws instead of rejecting still ends in a rejected promise.
function invoke(cmd, args) {
  try {
    const b = bridge();
    return Promise.resolve(args === undefined ? b.invoke(cmd) : b.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(name, handler) {
  try {
    const r = bridge().listen(name, (event) => {
      try {
        handler(event && event.payload);
      } catch (err) {
        console.error(err);
      }
    });
    if (r && typeof r.catch === 'function') r.catch((err) => console.error(err));
  } catch (err) {
    console.error(err);
  }
}

// Whether the window shows a picture of the room over the page until the page says it has drawn itself.
export function covered() {
  try {
    return bridge().covered === true;
  } catch {
    return false;
  }
}

export const catalog = () => invoke('catalog');
export const extras = () => invoke('extras');
export const vandState = () => invoke('vand_state');
export const refresh = () => invoke('refresh');
export const storePrices = () => invoke('store_prices');
export const accountState = () => invoke('account_state');
export const pluginReports = () => invoke('plugin_reports');
export const reportsSetting = (action) => invoke('reports_setting', { action });
export const signIn = () => invoke('sign_in');
export const signOut = () => invoke('sign_out');
export const download = (id) => invoke('download', { id });
export const cancelDownload = () => invoke('cancel_download');
export const batch = (op, ids) => invoke('batch', { op, ids });
export const helperState = () => invoke('helper_state');
export const helperRegister = () => invoke('helper_register');
export const helperProblem = () => invoke('helper_problem');
export const updateVand = () => invoke('update_vand');
export const openManual = (id) => invoke('open_manual', { id });
export const openStore = (id, kind) => invoke('open_store', { id, kind });

export const onDownloadEvent = (handler) => listen('download', handler);
export const onVandDownloadEvent = (handler) => listen('vand-download', handler);
export const onAccountEvent = (handler) => listen('account', handler);
