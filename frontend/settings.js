// The shared sheet's Settings view and the welcome view.

import { $, el, isObj, nextFrame, str, syncBar } from './dom.js';
import { removalArmed, S } from './state.js';

// A row's lines: texts, {text, warn, note}, or a line the caller has built (an element).
export function sheetRow(title, lines, control) {
  const r = el('div', 'srow');
  const text = el('div', 'stext');
  text.append(el('div', 'stitle', title));
  for (const l of lines) {
    if (!l) continue;
    if (typeof l !== 'string' && l.nodeType) {
      text.append(l);
      continue;
    }
    const line = el('div', 'sline', typeof l === 'string' ? l : l.text);
    if (typeof l !== 'string' && l.warn) line.classList.add('warn');
    if (typeof l !== 'string' && l.note) line.classList.add('note');
    text.append(line);
  }
  r.append(text);
  if (control) r.append(control);
  return r;
}

// A button of the shared sheet; its press is the controller's `act` (the page wires them by it).
export function sheetButton(text, act) {
  const b = el('button', 'sbtn', text);
  b.type = 'button';
  if (act) b.dataset.act = act;
  return b;
}

export function shortDate(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' }).format(d);
}

export function listLine() {
  let what = S.feed.source ? `product info from ${shortDate(S.feed.generated)}` : 'no product info yet';
  if (S.feed.source && S.feed.stale) what += ', out of date';
  const when = S.feed.checked ? `Last checked ${shortDate(S.feed.checked)}.` : 'Not checked yet.';
  return what.charAt(0).toUpperCase() + what.slice(1) + '. ' + when;
}

// The maker's site is named by its host: the build writes the host of the site's address into the page.
function siteHost() {
  const meta = document.querySelector('meta[name="site-host"]');
  const host = meta ? meta.content.trim() : '';
  return host || "ZEV AUDIO's site";
}

function installedRows() {
  return S.rows.filter((r) => r.formats.some((f) => f.installed !== null));
}

// The list may wrap between names but never inside one: a name such as "ZEV GANTO" is one word to the user.
function installedLine(list) {
  if (!list.length) return 'None installed.';
  const line = el('div', 'sline', `${list.length} installed: `);
  list.forEach((r, i) => line.append(el('span', 'pname', r.name), i < list.length - 1 ? ', ' : '.'));
  return line;
}

function offer() {
  return isObj(S.vand) && isObj(S.vand.update) && typeof S.vand.update.version === 'string' ? S.vand.update : null;
}

export function updateBusyText(job) {
  if (job.phase === 'install') return 'Installing';
  if (job.phase === 'check') return 'Checking';
  if (job.total > 0) return `Downloading ${Math.floor(job.done / job.total * 100)}%`;
  return 'Downloading';
}

export function jobRuns() {
  return S.ownUpdate !== null && S.ownUpdate.message === undefined;
}

let updateButton = null;

function updateControl() {
  const job = S.ownUpdate;
  let text = 'Update';
  if (jobRuns()) text = updateBusyText(job);
  else if (job && job.ok === true) text = 'Restarting';
  const b = sheetButton(text, 'update');
  b.classList.add('gold');
  b.disabled = jobRuns() || (job !== null && job.ok === true) || !S.feed.can_install;
  updateButton = b;
  return b;
}

// The update button's words follow the update's progress at once, without drawing Settings again.
export function drawUpdateProgress() {
  if (updateButton && document.contains(updateButton) && jobRuns()) updateButton.textContent = updateBusyText(S.ownUpdate);
}

let removeAllButton = null;

function removeAllControl(list) {
  const b = sheetButton('Remove all', 'removeAll');
  b.classList.add('danger');
  b.disabled = list.length === 0;
  b.dataset.ids = list.map((r) => r.id).join(' ');
  removeAllButton = b;
  drawRemoveAllArmed();
  return b;
}

// The products Remove all names, as its button was drawn with them.
export function removeAllIds(b) {
  return b.dataset.ids ? b.dataset.ids.split(' ') : [];
}

// Remove all's button as the armed removal has it, in place, so that keyboard focus stays on it.
export function drawRemoveAllArmed() {
  const b = removeAllButton;
  if (!b || b.disabled) return;
  const ids = removeAllIds(b);
  const armed = removalArmed('all', ids);
  b.classList.toggle('armed', armed);
  b.textContent = armed ? `Press again to remove ${ids.length}` : 'Remove all';
}

export function drawRemovingAll(b) {
  b.classList.remove('armed');
  b.disabled = true;
  b.textContent = 'Removing';
}

// The Check now button's look while a check runs.
export function drawChecking(b) {
  b.disabled = true;
  b.textContent = 'Checking';
}

function notesControls() {
  const box = el('div', 'sctl');
  const on = !S.notes.off;
  if (on) {
    const clear = sheetButton('Clear notes', 'clearNotes');
    clear.classList.add('gold');
    box.append(clear);
  }
  const flip = sheetButton(on ? 'Turn off' : 'Turn on', 'flipNotes');
  flip.classList.add('gold');
  box.append(flip);
  return box;
}

export function drawSettings() {
  if (S.halted) return;
  const sheet = $('sheet');
  const check = sheetButton(S.checking ? 'Checking' : 'Check now', 'check');
  check.disabled = S.checking;
  const parts = [el('h1', 'sheet-head', 'Settings')];
  parts.push(sheetRow('Latest versions', [listLine(), S.feed.notice ? { text: S.feed.notice, warn: true } : null], check));

  const up = offer();
  const job = S.ownUpdate;
  const lines = [];
  if (isObj(S.vand) && typeof S.vand.version === 'string' && S.vand.version !== '') lines.push(`Version ${S.vand.version}.`);
  if (up) {
    lines.push(`Version ${up.version} is ready.`);
    if (typeof up.note === 'string' && up.note !== '') lines.push({ text: up.note, note: true });
  }
  if (job && typeof job.message === 'string' && job.message !== '') lines.push({ text: job.message, warn: job.ok !== true });
  updateButton = null;
  parts.push(sheetRow('ZEV VAND', lines, up ? updateControl() : null));

  const list = installedRows();
  parts.push(sheetRow('Plug-ins on this computer', [
    installedLine(list),
    'Removing never touches presets or licences.',
  ], removeAllControl(list)));
  parts.push(sheetRow('Updates', [
    'VAND checks for updates when you open it or press Check now. Nothing runs at login or in the background.',
    "ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops.",
  ]));
  parts.push(sheetRow('Privacy', [
    'VAND sends no usage data.',
    `When you are signed in, VAND asks ${siteHost()} what you own each time you open it or switch back to it.`,
  ]));
  parts.push(sheetRow('Plug-in notes', S.notes.off ? ['Off. ZEV plug-ins leave no notes on this computer.'] : [
    'When you open a ZEV plug-in, it saves a small note on this computer with its name, version, DAW and time. VAND uses these notes to show what you use.',
    'Notes never leave this computer.',
  ], notesControls()));
  sheet.replaceChildren(...parts);
}

export function welcome(v, waiting) {
  if (S.view === 'settings' || S.halted) return;
  const sheet = $('sheet');
  const first = v.refused_kind === 'first_run' || v.notice_kind === 'offline';
  const parts = [el('h1', 'sheet-head', first ? 'Welcome to ZEV VAND' : 'VAND could not load your products')];
  const body = el('div', 'welcome');
  if (waiting) {
    const p = el('p', 'wait');
    p.append(el('span', 'spinner'), document.createTextNode('Getting your products'));
    body.append(p);
  } else {
    let text;
    if (v.notice_kind === 'offline') {
      text = 'Connect to the internet so VAND can get your ZEV AUDIO products. It only needs to do this once.';
    } else if (v.notice) text = v.notice;
    else if (v.refused_kind === 'first_run') text = 'VAND has not got your products yet.';
    else text = str(v.refused);
    body.append(el('p', null, text));
    body.append(sheetButton('Try again', 'tryAgain'));
  }
  parts.push(body);
  sheet.replaceChildren(...parts);
  sheet.hidden = false;
  nextFrame(syncBar);
}
