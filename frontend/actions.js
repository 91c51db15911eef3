// Product actions: downloads, installs, removals and Install all.

import { signInPress } from './account.js';
import * as bridge from './bridge.js';
import { $, isObj, str } from './dom.js';
import { INSTALL_STAGGER, REMOVE_ARMED } from './facts.js';
import { paintProg, rackIn, rackOut } from './rack.js';
import { holdsSignIn, quietLine, refill } from './sheet.js';
import { checkToEnd } from './shell.js';
import { forgetDl, isInstalled, isReal, owns, rowOf, S } from './state.js';
import { toast } from './toast.js';

export const HELPER_NOTE = "macOS calls this switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops.";
const LOGIN_ITEMS = 'Turn on ZEV VAND in System Settings > General > Login Items, then';

// The install step while Install all installs more than one product.
let step = null;
let removeTimer = 0;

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

function sheetShows(id) {
  return S.selected === id && !$('info').hidden;
}

function mb(bytes) {
  return Math.round(bytes / 1048576);
}

export function showDl(id) {
  const d = S.dl[id];
  if (!d) return;
  const btn = $('infoAction');
  const quiet = $('quiet');
  const line = (text) => {
    quiet.textContent = text;
    quiet.hidden = text === '';
  };
  btn.classList.toggle('busy', d.busy === true);
  if (d.busy) {
    btn.hidden = false;
    btn.disabled = false;
    btn.textContent = 'Cancel';
    const pct = d.total > 0 ? Math.min(100, Math.max(0, d.done / d.total * 100)) : 0;
    btn.style.setProperty('--done', `${pct}%`);
    if (d.phase === 'check') line('Checking it is the real ZEV installer');
    else if (d.total > 0) line(`Downloading ${Math.floor(d.done / d.total * 100)}% (${mb(d.done)} of ${mb(d.total)} MB)`);
    else line('Starting download');
    return;
  }
  if (d.installing) {
    btn.hidden = false;
    btn.disabled = true;
    btn.textContent = d.queued ? 'Waiting' : 'Installing';
    if (d.queued) line('Waiting its turn. VAND installs one plug-in at a time.');
    else if (step && step.count > 1) line(`Installing ${step.number} of ${step.count}: ${step.name}.`);
    else line('Installing. macOS may ask for your permission.');
    return;
  }
  if (d.msg) line(d.msg);
  const row = rowOf(id);
  if (d.installed === true) {
    btn.hidden = true;
  } else if (d.ok === true) {
    const fits = row && row.overall !== 'newer' && row.overall !== 'up_to_date';
    btn.hidden = !fits;
    btn.disabled = false;
    btn.textContent = 'Install';
  } else if (d.ok === false) {
    btn.hidden = false;
    btn.textContent = 'Retry';
    btn.disabled = !S.feed.can_install;
  }
}

function redrawFor(id) {
  if (sheetShows(id)) refill();
}

export function actionPress() {
  const id = S.selected;
  if (!id || !rowOf(id)) return;
  if (holdsSignIn()) {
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
  S.dl[id] = { busy: true, phase: 'download', done: 0, total: 0 };
  paintProg(id);
  redrawFor(id);
  const r = await okMessage(bridge.download(id));
  const d = S.dl[id];
  d.busy = false;
  d.ok = r.ok;
  d.msg = r.message;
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
  const d = S.dl[id] || (S.dl[id] = {});
  if (d.installing) return;
  d.installing = true;
  redrawFor(id);
  const w = await helperWords();
  if (w !== 'enabled') {
    d.installing = false;
    d.msg = w === 'needs_approval' ? `${LOGIN_ITEMS} press Install again. ${HELPER_NOTE}`
      : await problem('VAND did not get permission. Press Install to try again.');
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
      d.msg = row.overall === 'up_to_date' ? `${row.name} ${row.version} is installed.`
        : `The installer finished, but VAND still sees ${row.name} ${installedText(row)}, not ${row.version}. Try again.`;
    }
  }
  redrawFor(id);
}

// One install request for one id; the product's state and rack line follow its result.
async function installOne(id) {
  const r = await firstResult(bridge.batch('install', [id]), id);
  const d = S.dl[id];
  d.installing = false;
  d.installed = r.ok;
  d.msg = r.message;
  paintProg(id);
  return r;
}

function installedText(row) {
  const v = [...new Set(row.formats.map((f) => f.installed).filter((x) => x !== null))];
  return v.length ? v.join(', ') : 'missing';
}

// ---- removing -----------------------------------------------------------------------------------------------

const REMOVE_TEXT = 'Remove from this computer';
const REMOVE_ARMED_TEXT = 'Press again to remove';

// The product the Remove link is armed for, or null.
let armedFor = null;

// Gives the Remove link its resting words and look.
export function removeLabel(link) {
  clearTimeout(removeTimer);
  removeTimer = 0;
  armedFor = null;
  link.classList.remove('armed');
  link.removeAttribute('aria-label');
  link.textContent = REMOVE_TEXT;
}

// Filling the sheet for another product disarms the link, so that an armed press belongs to the product it
// was made on. Filling it again for the same product keeps the arming: the sheet is filled whenever a
// reply comes in (the notes read when the window gains focus, prices, the account), and a press between
// two fills was otherwise taken for a first press again.
export function fillRemove(link, id) {
  if (link.hidden || armedFor !== id || link.disabled) removeLabel(link);
}

export async function removePress() {
  const id = S.selected;
  const link = $('remove');
  const row = id && rowOf(id);
  if (!row || link.disabled) return;
  if (armedFor !== id) {
    removeLabel(link);
    armedFor = id;
    link.classList.add('armed');
    link.textContent = REMOVE_ARMED_TEXT;
    link.setAttribute('aria-label', `Press again to remove ${row.name}. Presets and licences stay.`);
    removeTimer = setTimeout(() => removeLabel(link), REMOVE_ARMED);
    return;
  }
  removeLabel(link);
  link.disabled = true;
  link.textContent = 'Removing';
  const res = await removeIds([id]);
  link.disabled = false;
  link.textContent = REMOVE_TEXT;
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
  forgetDl(res.filter((r) => r.ok).map((r) => r.id));
  await Promise.all(res.filter((r) => r.ok).map((r) => rackOut(r.id)));
  await checkToEnd();
  return res;
}

// ---- Install all / Update all -------------------------------------------------------------------------------

function mayDownload(r) {
  return r.access === 'public' || (isReal() && owns(r.id));
}

export function dueIds() {
  return S.rows.filter((r) => mayDownload(r) &&
    (r.overall === 'update_available' || (owns(r.id) && isReal() && r.overall === 'not_installed')))
    .map((r) => r.id);
}

export function ownerOnlyDue() {
  if (isReal()) return [];
  return S.rows.filter((r) => r.access !== 'public' && r.overall === 'update_available');
}

export function paintAll(text, pct) {
  const b = $('installAll');
  b.hidden = !S.rows.length;
  if (!S.rows.length) return;
  const bar = $('installAllFill');
  b.classList.toggle('filling', typeof pct === 'number');
  if (typeof pct === 'number') bar.style.width = `${Math.min(100, Math.max(0, pct))}%`;
  if (typeof text === 'string') {
    $('installAllText').textContent = text;
    b.disabled = true;
    return;
  }
  const due = dueIds();
  const upd = due.some((id) => rowOf(id).overall === 'update_available');
  $('installAllText').textContent = due.length
    ? `${upd ? 'Update all' : 'Install all'} (${due.length})` : 'All up to date';
  b.disabled = !due.length || !S.feed.can_install || S.allRunning;
  b.title = due.length && !S.feed.can_install ? quietLine() : '';
}

function nameOf(id) {
  const r = rowOf(id);
  return r ? r.name : id;
}

export async function installAll() {
  const ids = dueIds();
  if (!ids.length || S.allRunning) return;
  S.allRunning = true;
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
          const d = S.dl[id];
          d.installing = true;
          d.queued = true;
          paintProg(id);
          const row = rowOf(id);
          if (!row || !isInstalled(row)) fresh.add(id);
        }
        if (ready.includes(S.selected)) refill();
        const installed = [];
        for (let k = 1; k <= m; k++) {
          const id = ready[k - 1];
          const d = S.dl[id];
          paintAll(`Installing ${k} of ${m}: ${nameOf(id)}`, 50 + (k - 1) / m * 50);
          step = { number: k, count: m, name: nameOf(id) };
          d.queued = false;
          redrawFor(id);
          const r = await installOne(id);
          redrawFor(id);
          if (r.ok) installed.push(id);
          else failures.push(`${nameOf(id)}: ${r.message}`);
        }
        step = null;
        paintAll('Finishing', 100);
        await checkToEnd();
        installed.forEach((id, k) => setTimeout(() => rackIn(id, fresh.has(id)), k * INSTALL_STAGGER));
      }
    }
  } finally {
    step = null;
    S.allRunning = false;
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
  const d = S.dl[p.id] || (S.dl[p.id] = {});
  d.phase = str(p.phase);
  d.done = Number.isFinite(p.done) ? p.done : 0;
  d.total = Number.isFinite(p.total) ? p.total : 0;
  paintProg(p.id);
  if (sheetShows(p.id)) showDl(p.id);
}
