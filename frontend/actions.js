// Product actions: downloads, installs, removals, Install all, and the Settings and sheet buttons that act:
// the own update, Remove all, the notes switches, the Manual and the store pages.

import * as bridge from './bridge.js';
import { $, isObj, str } from './dom.js';
import { INSTALL_STAGGER, REMOVE_ALL_ARMED, REMOVE_ARMED } from './facts.js';
import { paintProg, rackIn, rackOut } from './rack.js';
import { drawRemoveAllArmed, drawRemovingAll, drawUpdateProgress, jobRuns, removeAllIds } from './settings.js';
import {
  drawManualDone, drawManualOpening, drawRemoveLink, drawRemoving, refill, sheetShows, showDl, stateOf,
} from './sheet.js';
import { checkToEnd, loadReports, showTab, signInPress } from './shell.js';
import { paintAll } from './stage.js';
import { change, dueIds, isInstalled, ownerOnlyDue, removalArmed, rowOf, S } from './state.js';
import { toast } from './toast.js';

export const HELPER_NOTE = "macOS calls this switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops.";
const LOGIN_ITEMS = 'Turn on ZEV VAND in System Settings > General > Login Items, then';

// ---- replies as the page reads them -------------------------------------------------------------------------

// Download, batch and the helper commands report failures inside their replies. A rejection (the shell
// refusing the call) or a reply of another shape must still end the action, with whatever text there is.
function okMessage(p) {
  return p.then((r) => (isObj(r) ? { ok: r.ok === true, message: str(r.message) } : { ok: false, message: '' }),
    (err) => ({ ok: false, message: String(err) }));
}

function firstResult(p, id) {
  return p.then((r) => {
    const first = Array.isArray(r) ? r.find(isObj) : null;
    return first ? { id, ok: first.ok === true, message: str(first.message) } : { id, ok: false, message: '' };
  }, (err) => ({ id, ok: false, message: String(err) }));
}

function results(p, ids) {
  return p.then((r) => (Array.isArray(r) ? r.filter(isObj).map((x) => ({
    id: str(x.id), ok: x.ok === true, message: str(x.message),
  })) : ids.map((id) => ({ id, ok: false, message: '' }))), (err) => ids.map((id) => ({ id, ok: false, message: String(err) })));
}

function word(p) {
  return p.then((r) => (typeof r === 'string' ? r : ''), () => '');
}

// ---- the sheet's action button ------------------------------------------------------------------------------

function redrawFor(id) {
  if (sheetShows(id)) refill();
}

export function actionPress() {
  const id = S.selected;
  if (!id || !rowOf(id)) return;
  if (stateOf(rowOf(id)).signIn === true) {
    signInPress();
    return;
  }
  const d = S.dl[id];
  if (d && d.busy) {
    // Cancel names no product: the application stops the download that runs.
    bridge.cancelDownload().catch((err) => console.error(err));
    return;
  }
  if (d && d.installing) return;
  if (d && d.ok === true && d.installed !== true) {
    installNow(id);
    return;
  }
  if (!S.feed.can_install) return;
  downloadOne(id);
}

async function downloadOne(id) {
  change.dl(id, { busy: true, phase: 'download', done: 0, total: 0 }, true);
  paintProg(id);
  redrawFor(id);
  const r = await okMessage(bridge.download(id));
  change.dl(id, { busy: false, ok: r.ok, msg: r.message });
  paintProg(id);
  redrawFor(id);
  return r;
}

// ---- the helper ---------------------------------------------------------------------------------------------

async function helperWords() {
  const state = await word(bridge.helperState());
  if (state === 'enabled') return state;
  return word(bridge.helperRegister());
}

async function problem(fallback) {
  const p = await bridge.helperProblem().then((r) => r, () => null);
  return typeof p === 'string' && p !== '' ? p : fallback;
}

// Nothing when the helper is enabled, else the sentence to show.
export async function ensureHelper() {
  const w = await helperWords();
  if (w === 'enabled') return null;
  if (w === 'needs_approval') return `${LOGIN_ITEMS} try again. ${HELPER_NOTE}`;
  return problem('VAND did not get permission. Try again.');
}

// ---- installing one product ---------------------------------------------------------------------------------

export async function installNow(id) {
  if (S.dl[id] && S.dl[id].installing) return;
  change.dl(id, { installing: true });
  redrawFor(id);
  const w = await helperWords();
  if (w !== 'enabled') {
    const msg = w === 'needs_approval' ? `${LOGIN_ITEMS} press Install again. ${HELPER_NOTE}`
      : await problem('VAND did not get permission. Press Install to try again.');
    change.dl(id, { installing: false, msg });
    redrawFor(id);
    return;
  }
  paintProg(id);
  const before = rowOf(id);
  const fresh = !before || !isInstalled(before);
  redrawFor(id);
  const r = await installOne(id);
  if (r.ok) {
    await checkToEnd();
    rackIn(id, fresh);
    const row = rowOf(id);
    if (row) {
      change.dl(id, { msg: row.overall === 'up_to_date' ? `${row.name} ${row.version} is installed.`
        : `The installer finished, but VAND still sees ${row.name} ${installedText(row)}, not ${row.version}. Try again.` });
    }
  }
  redrawFor(id);
}

// One install request for one id; the product's state and rack line follow its result.
async function installOne(id) {
  const r = await firstResult(bridge.batch('install', [id]), id);
  change.dl(id, { installing: false, installed: r.ok, msg: r.message });
  paintProg(id);
  return r;
}

function installedText(row) {
  const v = [...new Set(row.formats.map((f) => f.installed).filter((x) => x !== null))];
  return v.length ? v.join(', ') : 'missing';
}

// ---- removing -----------------------------------------------------------------------------------------------

// A removal takes two presses: the first arms it, and it falls back unarmed after a while.
let disarmTimer = 0;

function drawArmed() {
  drawRemoveLink();
  drawRemoveAllArmed();
}

function arm(scope, ids, ms) {
  clearTimeout(disarmTimer);
  change.armed(scope, ids);
  const armed = S.armed;
  drawArmed();
  disarmTimer = setTimeout(() => {
    disarmTimer = 0;
    if (S.armed !== armed) return;
    change.armed(null);
    drawArmed();
  }, ms);
}

function disarm() {
  clearTimeout(disarmTimer);
  disarmTimer = 0;
  change.armed(null);
}

export async function removePress() {
  const id = S.selected;
  const row = id && rowOf(id);
  if (!row || $('remove').disabled) return;
  if (!removalArmed('product', [id])) {
    arm('product', [id], REMOVE_ARMED);
    return;
  }
  disarm();
  drawRemoving(true);
  const res = await removeIds([id]);
  drawRemoving(false);
  if (sheetShows(id)) refill();
  const r = res.find((x) => x.id === id) || res[0];
  if (!r) return;
  toast(r.ok ? `${row.name} removed. Presets and licences stay.` : `${row.name} could not be removed: ${r.message}`);
}

export async function removeIds(ids) {
  const why = await ensureHelper();
  if (why !== null) {
    toast(why);
    return [];
  }
  const res = await results(bridge.batch('uninstall', ids), ids);
  // A removed product starts afresh: its last download and install no longer describe it.
  change.forgetDl(res.filter((r) => r.ok).map((r) => r.id));
  await Promise.all(res.filter((r) => r.ok).map((r) => rackOut(r.id)));
  await checkToEnd();
  return res;
}

// ---- Install all / Update all -------------------------------------------------------------------------------

function nameOf(id) {
  const r = rowOf(id);
  return r ? r.name : id;
}

export async function installAll() {
  const ids = dueIds();
  if (!ids.length || S.allRunning) return;
  change.set('allRunning', true);
  const failures = [];
  try {
    const n = ids.length;
    for (let k = 1; k <= n; k++) {
      const id = ids[k - 1];
      paintAll(`Downloading ${k} of ${n}`, (k - 1) / n * 50);
      const r = await downloadOne(id);
      if (!r.ok) failures.push(`${nameOf(id)}: ${r.message}`);
    }
    const ready = ids.filter((id) => S.dl[id] && S.dl[id].ok === true);
    const m = ready.length;
    if (m > 0) {
      paintAll(`Installing ${m}`, 50);
      const why = await ensureHelper();
      if (why !== null) {
        failures.push(why);
      } else {
        const fresh = new Set();
        for (const id of ready) {
          change.dl(id, { installing: true, queued: true });
          paintProg(id);
          const row = rowOf(id);
          if (!row || !isInstalled(row)) fresh.add(id);
        }
        if (ready.includes(S.selected)) refill();
        const installed = [];
        for (let k = 1; k <= m; k++) {
          const id = ready[k - 1];
          paintAll(`Installing ${k} of ${m}: ${nameOf(id)}`, 50 + (k - 1) / m * 50);
          change.step({ number: k, count: m, name: nameOf(id) });
          change.dl(id, { queued: false });
          redrawFor(id);
          const r = await installOne(id);
          redrawFor(id);
          if (r.ok) installed.push(id);
          else failures.push(`${nameOf(id)}: ${r.message}`);
        }
        change.step(null);
        paintAll('Finishing', 100);
        await checkToEnd();
        installed.forEach((id, k) => setTimeout(() => rackIn(id, fresh.has(id)), k * INSTALL_STAGGER));
      }
    }
  } finally {
    change.step(null);
    change.set('allRunning', false);
  }
  const owners = ownerOnlyDue().map((r) => r.name);
  if (failures.length) toast(failures[0]);
  else if (owners.length) toast(`Done. Sign in to download ${owners.join(', ')}.`);
  else toast('Everything is installed and up to date.');
  paintAll();
  if (S.selected) refill();
}

// ---- progress events ----------------------------------------------------------------------------------------

export function onDownload(p) {
  if (!isObj(p) || typeof p.id !== 'string') return;
  change.dl(p.id, {
    phase: str(p.phase),
    done: Number.isFinite(p.done) ? p.done : 0,
    total: Number.isFinite(p.total) ? p.total : 0,
  });
  paintProg(p.id);
  if (sheetShows(p.id)) showDl(p.id);
}

// ---- the application's own update ---------------------------------------------------------------------------

const UPDATE_FAILED = 'The update did not start. Nothing was changed. Open Settings and press Update to try again.';

function redrawSettings() {
  if (S.view === 'settings') showTab('settings');
}

export async function ownUpdatePress() {
  if (jobRuns()) return;
  change.ownUpdate({ phase: 'download', done: 0, total: 0 });
  redrawSettings();
  let result;
  const why = await ensureHelper();
  if (why !== null) {
    result = { ok: false, message: why.replace('then try again', 'then press Update again') };
  } else {
    result = await bridge.updateVand().then(
      (r) => (isObj(r) ? { ok: r.ok === true, message: str(r.message) } : { ok: false, message: UPDATE_FAILED }),
      () => ({ ok: false, message: UPDATE_FAILED }));
  }
  change.ownUpdate({ message: result.message, ok: result.ok });
  redrawSettings();
}

export function onVandDownload(p) {
  if (!isObj(p) || !jobRuns()) return;
  change.ownUpdate({
    phase: str(p.phase),
    done: Number.isFinite(p.done) ? p.done : 0,
    total: Number.isFinite(p.total) ? p.total : 0,
  });
  drawUpdateProgress();
}

// ---- Remove all ---------------------------------------------------------------------------------------------

export async function removeAllPress(b) {
  if (b.disabled) return;
  const ids = removeAllIds(b);
  if (!removalArmed('all', ids)) {
    arm('all', ids, REMOVE_ALL_ARMED);
    return;
  }
  disarm();
  drawRemovingAll(b);
  const res = await removeIds(ids);
  const failed = res.filter((r) => !r.ok);
  if (!res.length) toast('Nothing was removed.');
  else if (failed.length) toast(`${failed.length} could not be removed: ${failed[0].message}`);
  else toast(`Removed ${res.length} ${res.length === 1 ? 'plug-in' : 'plug-ins'}.`);
  redrawSettings();
}

// ---- the plug-ins' notes ------------------------------------------------------------------------------------

async function notesSwitch(action) {
  const ok = await bridge.reportsSetting(action).then((r) => r === true, () => false);
  await loadReports();
  return ok;
}

export async function clearNotes() {
  await notesSwitch('clear');
  toast('Notes cleared.');
}

export async function flipNotes() {
  const ok = await notesSwitch(S.notes.off ? 'on' : 'off');
  if (ok) toast(S.notes.off ? 'Notes are off.' : 'Notes are on.');
  redrawSettings();
}

// ---- the Manual and the store pages -------------------------------------------------------------------------

export function manualPress() {
  const id = S.selected;
  if (!id || $('manual').disabled) return;
  drawManualOpening();
  bridge.openManual(id).then((r) => r, (err) => ({ ok: false, message: String(err) })).then((r) => {
    if (S.selected !== id) return;
    drawManualDone(isObj(r) && r.ok === true, str(isObj(r) ? r.message : ''));
  });
}

// A price chip's or the sheet's buy and listen buttons: the product's page in the store.
export function storePress(id, kind) {
  if (!id) return;
  bridge.openStore(id, kind).catch((err) => toast(String(err)));
}
