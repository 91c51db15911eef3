// Start, render, checks and the list state: the order of the page's calls to the application.

import { applyAccount, renderAccount } from './account.js';
import { onDownload, paintAll } from './actions.js';
import * as bridge from './bridge.js';
import { $, afterPaint, el, isObj, nextFrame, str } from './dom.js';
import { ACCOUNT_GAP, REPORTS_GAP } from './facts.js';
import { buildGrid } from './grid.js';
import { buildRack, setRackTransform } from './rack.js';
import { onVandDownload, welcome, welcomeAfterCheck } from './settings.js';
import { closeInfo, refill } from './sheet.js';
import { askVandState, entrance, fit, moveUnderline, showTab, syncBar, vandState } from './stage.js';
import { forgetGone, gridOrder, isReal, normView, S, signature } from './state.js';

// The start's three questions, for `start`. The page asks them the moment its script runs, before the
// document has been parsed, so that the application answers while the page is parsed and painted.
export function ask() {
  return [bridge.catalog(), bridge.extras().catch(() => null), askVandState()];
}

export function start(asked) {
  fit();
  moveUnderline();
  setRackTransform();
  bridge.onDownloadEvent(onDownload);
  bridge.onVandDownloadEvent(onVandDownload);
  bridge.onAccountEvent((payload) => applyAccount(payload, false));

  const [cat, extras, vand] = asked;
  // The room is painted before the products are drawn into it: with the answers in before the first paint,
  // drawing them into it made the whole room appear about 150 ms later.
  afterPaint(() => {
    Promise.allSettled([cat, extras, vandState(vand)]).then(([c, e]) => {
      fit();
      if (c.status !== 'fulfilled') {
        console.error(c.reason);
        startFailed();
        return;
      }
      try {
        render(normView(c.value), e.value);
      } catch (err) {
        console.error(err);
        startFailed();
      }
    });
  });
}

export function startFailed() {
  S.halted = true;
  S.rows = [];
  closeInfo();
  $('grid').replaceChildren();
  $('grid').hidden = true;
  const sheet = $('sheet');
  sheet.replaceChildren(el('h1', 'sheet-head', 'ZEV VAND could not start. Quit it and open it again.'));
  sheet.hidden = false;
  syncBar();
}

export function render(v, extras) {
  const ex = isObj(extras) ? extras : {};
  S.store = isObj(ex.store) ? { ...ex.store } : {};
  S.account = isObj(ex.account) ? ex.account : null;
  renderAccount();

  if (v.refused) {
    S.rows = [];
    setFeed(v);
    $('grid').replaceChildren();
    $('grid').hidden = true;
    buildRack();
    welcome(v, false);
    if (!S.firstCheck) {
      S.firstCheck = true;
      welcome(v, true);
      checkNow().then(() => {
        if (!S.rows.length) welcomeAfterCheck(v);
      });
    }
    return;
  }

  S.rows = gridOrder(v.rows);
  setFeed(v);
  S.lastWelcome = null;
  $('sheet').hidden = true;
  buildGrid();
  buildRack();
  showTab('products');
  $('grid').hidden = false;
  nextFrame(syncBar);
  if (!S.entered) entrance();
  S.entered = true;

  bridge.storePrices().then(mergeStore, () => {});
  bridge.accountState().then((st) => {
    if (isObj(st)) applyAccount(st, true);
  }, () => {});
  loadReports();
  checkNow();
}

export function mergeStore(reply) {
  if (!isObj(reply)) return;
  const ids = Object.keys(reply);
  if (!ids.length) return;
  for (const id of ids) {
    const item = reply[id];
    if (!isObj(item)) continue;
    const next = { ...item };
    const held = S.store[id];
    // A short tagline must not replace the longer description the page already shows.
    if (isObj(held) && str(held.description).length > str(item.description).length) {
      next.description = held.description;
    }
    S.store[id] = next;
  }
  buildGrid();
  if (S.selected) refill();
}

// ---------------------------------------------------------------------------
// Checks and the list state
// ---------------------------------------------------------------------------

// The check that runs, so that an install's or a removal's read-back can wait for the rows it brings.
let running = null;

export function checkNow(button) {
  if (S.halted || S.checking) return Promise.resolve();
  S.checking = true;
  if (button) {
    button.disabled = true;
    button.textContent = 'Checking';
  }
  running = runCheck();
  return running;
}

// Runs a check to its end, or waits for the one that runs: a read-back then sees the rows it brings.
export function checkToEnd() {
  return S.checking && running ? running : checkNow();
}

async function runCheck() {
  try {
    const v = await bridge.refresh();
    applyFeed(v);
    await vandState();
    await refreshMine(true);
  } catch (err) {
    console.error(err);
  }
  S.checking = false;
  running = null;
  if (S.view === 'settings') showTab('settings');
}

export function applyFeed(raw) {
  const v = normView(raw);
  // "Held" means a list has been drawn, even an empty one: drawing the room again would switch the
  // view back to Products and send the first list's calls again on every check.
  if (v.refused && !S.entered) {
    setFeed(v);
    return;
  }
  if (!v.refused && !S.entered) {
    render(v, { store: S.store, account: S.account });
    return;
  }
  if (!v.refused) {
    const next = gridOrder(v.rows);
    if (signature(v.generated, next) !== signature(S.feed.generated, S.rows)) {
      S.rows = next;
      buildGrid();
      buildRack();
    }
  }
  setFeed(v);
  forgetGone();
  if (S.selected) refill();
}

export function setFeed(v) {
  S.feed = {
    source: v.source,
    checked: v.checked,
    stale: v.stale,
    can_install: v.can_install,
    notice: v.notice,
    notice_kind: v.notice_kind,
    generated: v.generated,
  };
  if (!S.allRunning) nextFrame(() => paintAll());
}

export async function refreshMine(force) {
  const now = Date.now();
  if (!force && now - S.accountAt < ACCOUNT_GAP) return;
  S.accountAt = now;
  if (!isReal()) return;
  try {
    const st = await bridge.accountState();
    if (isObj(st) && isObj(st.account)) applyAccount(st, true);
  } catch (err) {
    console.error(err);
  }
}

export async function loadReports() {
  S.reportsAt = Date.now();
  let next = { off: false, reports: [] };
  try {
    const r = await bridge.pluginReports();
    if (isObj(r)) {
      next = { off: r.off === true, reports: Array.isArray(r.reports) ? r.reports.filter(isObj) : [] };
    }
  } catch (err) {
    console.error(err);
  }
  S.notes = next;
  if (S.selected) refill();
}

export function onFocus() {
  // Notes and ownership only matter once there is a list to show them on.
  if (!S.entered || S.halted) return;
  if (Date.now() - S.reportsAt > REPORTS_GAP) loadReports();
  refreshMine(false);
}
