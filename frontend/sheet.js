// The info sheet: one product's face, state, action and notes.

import { fillRemove, showDl } from './actions.js';
import * as bridge from './bridge.js';
import { $, animate, el, isObj, nextFrame, str } from './dom.js';
import { EVEN, FACES, FAST } from './facts.js';
import { rackUnits, scrollRackTo } from './rack.js';
import { isReal, owns, priceText, rowOf, S, soonOf, usdOf } from './state.js';
import { toast } from './toast.js';

const FORMAT_ORDER = ['app', 'vst3', 'au', 'aax', 'clap'];
const FORMAT_NAMES = { app: 'App', vst3: 'VST3', au: 'AU', aax: 'AAX', clap: 'CLAP' };
const DAWS = {
  logic: 'Logic Pro', garageband: 'GarageBand', live: 'Ableton Live', protools: 'Pro Tools', cubase: 'Cubase',
  nuendo: 'Nuendo', studioone: 'Studio One', reaper: 'REAPER', bitwig: 'Bitwig Studio', fl: 'FL Studio',
  dp: 'Digital Performer', reason: 'Reason', wavelab: 'WaveLab',
};

let returnFocus = null;
let keyboard = false;
let hiding = null;
// Whether the action button holds the sign-in action for the product shown.
let signInAction = false;

// ---- opening, turning over and closing ------------------------------------------------------------------

export function select(id, origin) {
  if (!returnFocus) {
    const active = document.activeElement;
    returnFocus = active && active !== document.body ? active : origin || null;
  }
  if (keyboard) nextFrame(() => $('infoClose').focus());
  const row = rowOf(id) || soonOf(id);
  if (!row) {
    closeInfo();
    return;
  }
  const sheet = $('info');
  if (!sheet.hidden && S.selected === id && !hiding) return;
  const turning = !sheet.hidden && !hiding;
  S.selected = id;
  markSelection();
  scrollRackTo(id);
  const swap = () => {
    fill(row);
    const img = $('infoImg');
    img.alt = `${row.name} ${row.soon ? row.kind : 'plug-in'}`;
    if (FACES.has(id)) {
      if (img.getAttribute('src') !== `img/face-${id}.jpg`) img.src = `img/face-${id}.jpg`;
    } else {
      img.removeAttribute('src');
    }
  };
  if (hiding) {
    hiding.cancel();
    hiding = null;
  }
  const parts = ['infoName', 'infoDesc', 'infoFormats', 'infoState', 'infoNotes'].map($);
  if (turning) {
    const out = animate($('infoBody'), [{ opacity: 1 }, { opacity: 0 }], { duration: 120, easing: EVEN });
    const rest = () => {
      if (S.selected !== id) return;
      swap();
      const risen = parts.map((p, n) => animate(p, [
        { opacity: 0, transform: 'translateY(8px)' }, { opacity: 1, transform: 'none' },
      ], { duration: 420, delay: 60 + 40 * n, easing: FAST, fill: 'backwards' }));
      risen.push(animate($('infoImg'), [
        { opacity: 0, transform: 'translateY(10px) scale(.98)' }, { opacity: 1, transform: 'none' },
      ], { duration: 480, easing: FAST }));
      pulseLamp(0);
      // WebKitGTK leaves the parts and the picture drawn as at their first frame (transparent) once these
      // animations, started right after the fade, have ended, until the sheet is painted again for another
      // reason: give it one, a change of style that draws nothing different.
      const ended = risen.filter(Boolean).map((a) => a.finished.catch(() => {}));
      Promise.all(ended).then(() => {
        const name = $('infoName');
        name.style.outline = name.style.outline ? '' : '0px solid transparent';
      });
    };
    if (out) out.finished.then(rest, rest);
    else rest();
    return;
  }
  swap();
  sheet.hidden = false;
  animate(sheet, [
    { opacity: 0, transform: 'translateY(10px) scale(.985)' },
    { opacity: 1, transform: 'none' },
  ], { duration: 380, easing: FAST });
  parts.forEach((p, n) => animate(p, [
    { opacity: 0, transform: 'translateY(10px)' }, { opacity: 1, transform: 'none' },
  ], { duration: 460, delay: 140 + 45 * n, easing: FAST, fill: 'backwards' }));
  pulseLamp(380);
}

function pulseLamp(delay) {
  animate($('pillLamp'), [
    { transform: 'scale(.4)', filter: 'brightness(2)' },
    { transform: 'scale(1.25)', filter: 'brightness(1.6)', offset: 0.45 },
    { transform: 'none', filter: 'none' },
  ], { duration: 700, delay, fill: 'backwards' });
}

export function markSelection() {
  for (const b of document.querySelectorAll('#grid .card')) {
    b.parentElement.classList.toggle('sel', b.dataset.id === S.selected);
  }
  for (const u of rackUnits) u.node.classList.toggle('sel', u.id === S.selected);
  $('rack').classList.toggle('has-sel', S.selected !== null && rackUnits.some((u) => u.id === S.selected));
}

export function closeInfo() {
  if (returnFocus && document.contains(returnFocus)) returnFocus.focus({ preventScroll: true });
  returnFocus = null;
  S.selected = null;
  markSelection();
  const sheet = $('info');
  if (sheet.hidden || hiding) return;
  const a = animate(sheet, [
    { opacity: 1, transform: 'none' },
    { opacity: 0, transform: 'translateY(8px) scale(.99)' },
  ], { duration: 220, easing: EVEN, fill: 'forwards' });
  if (!a) {
    sheet.hidden = true;
    return;
  }
  hiding = a;
  const end = () => {
    if (hiding !== a) return;
    hiding = null;
    a.cancel();
    // A product chosen while the sheet faded keeps it open.
    if (S.selected === null) sheet.hidden = true;
  };
  a.finished.then(end, end);
}

// Tab and Shift+Tab stay among the sheet's controls while it is open.
export function trapTab(ev) {
  const sheet = $('info');
  if (ev.key !== 'Tab' || sheet.hidden) return;
  const controls = [...sheet.querySelectorAll('button')].filter((b) => !b.disabled && b.offsetParent !== null &&
    getComputedStyle(b).visibility !== 'hidden');
  if (!controls.length) return;
  const at = controls.indexOf(document.activeElement);
  ev.preventDefault();
  let next;
  if (at < 0) next = ev.shiftKey ? controls.length - 1 : 0;
  else next = (at + (ev.shiftKey ? -1 : 1) + controls.length) % controls.length;
  controls[next].focus();
}

// A mouse click never shows a focus outline; a keyboard-opened sheet takes focus to its close button.
export function noteInput(ev) {
  if (ev.type === 'pointerdown') keyboard = false;
  else if (ev.key === 'Tab' || ev.key === 'Enter' || ev.key === ' ') keyboard = true;
}

// ---- filling ----------------------------------------------------------------------------------------------

export function refill() {
  const row = rowOf(S.selected) || soonOf(S.selected);
  if (row) fill(row);
}

function installedVersions(row) {
  return [...new Set(row.formats.map((f) => f.installed).filter((v) => v !== null))].join(', ');
}

export function stateOf(row) {
  const mine = row.access === 'public' || owns(row.id);
  switch (row.overall) {
    case 'update_available':
      return { look: 'update', text: 'Update available', action: 'Update',
        tip: `You have ${installedVersions(row)}. Latest is ${row.version}.` };
    case 'up_to_date':
      return { look: 'good', text: 'Up to date', action: null, tip: `You have ${row.version}.` };
    case 'newer':
      return { look: 'good', text: 'Newer than latest', action: null,
        tip: `You have ${installedVersions(row)}. Latest is ${row.version}.` };
    case 'not_installed':
      if (mine) return { look: 'none', text: 'Not installed', action: 'Install', tip: '' };
      if (!isReal()) return { look: 'none', text: 'Not installed', action: 'Sign in to install', signIn: true, tip: '' };
      return { look: 'none', text: 'Not installed', action: null, tip: '',
        line: `${row.name} downloads only for people who own it.` };
    default:
      return { look: 'unsure', text: 'Version unknown', action: null, tip: '' };
  }
}

export function quietLine() {
  if (S.feed.notice_kind === 'offline') return 'Connect to the internet to install or update.';
  if (S.feed.stale) return "VAND's product info is out of date. Connect to the internet to install or update.";
  return S.feed.notice || '';
}

// Plain x.y.z versions only; anything else is never older.
function older(a, b) {
  const plain = /^\d{1,6}\.\d{1,6}\.\d{1,6}$/;
  if (!plain.test(a) || !plain.test(b)) return false;
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i];
  return false;
}

export function usedLine(row, now = Date.now()) {
  const mine = S.notes.reports
    .filter((n) => n.id === row.id && Number.isFinite(n.opened))
    .sort((a, b) => b.opened - a.opened);
  for (const n of mine) {
    const f = row.formats.find((x) => x.format === n.format && x.installed !== null);
    if (!f) continue;
    if (older(str(n.version), f.installed) && n.opened > (f.installed_at ?? 0)) {
      return `Restart ${dawName(n.host)} to use ${f.installed}.`;
    }
  }
  if (!mine.length) return '';
  const n = mine[0];
  const days = Math.floor((now / 1000 - n.opened) / 86400);
  const when = days <= 0 ? 'today' : days === 1 ? 'yesterday' : `${days} days ago`;
  return `Last used in ${dawName(n.host)}, ${when}.`;
}

function dawName(host) {
  return Object.prototype.hasOwnProperty.call(DAWS, host) ? DAWS[host] : 'your DAW';
}

function dotColour(row, f) {
  if (f.installed === null) return 'off';
  return f.installed === row.version || row.overall === 'newer' ? 'good' : 'old';
}

export function fill(row) {
  $('infoName').textContent = row.name;
  $('infoNotes').hidden = row.soon === true;
  const pill = $('pill');
  const btn = $('infoAction');
  btn.classList.remove('busy');
  if (row.soon) {
    $('infoDesc').textContent = row.line;
    $('infoFormatNames').textContent = row.kind === 'app' ? 'App for Mac' : '';
    $('infoDots').replaceChildren();
    pill.className = 'soon';
    pill.title = '';
    $('pillText').textContent = 'Coming soon';
    btn.hidden = true;
    $('quiet').hidden = true;
    $('used').hidden = true;
    $('buyRow').hidden = true;
    $('remove').hidden = true;
    fillRemove($('remove'), row.id);
    signInAction = false;
    return;
  }
  const item = isObj(S.store[row.id]) ? S.store[row.id] : {};
  $('infoDesc').textContent = str(item.description);

  const formats = row.formats.slice().sort((a, b) => rank(a.format) - rank(b.format));
  $('infoFormatNames').textContent = formats.map((f) => FORMAT_NAMES[f.format] || f.format).join(', ');
  $('infoDots').replaceChildren(...formats.map((f) => {
    const dot = el('span', `fdot ${dotColour(row, f)}`);
    dot.title = `${FORMAT_NAMES[f.format] || f.format}: ${f.installed === null ? 'not installed' : f.installed}`;
    return dot;
  }));

  $('notesHead').textContent = `What's new in ${row.version}`;
  $('notesText').textContent = row.note;
  const manual = $('manual');
  manual.hidden = !row.manual;
  manual.disabled = false;
  manual.textContent = 'Manual';
  $('manualSide').textContent = row.manual ? 'PDF' : 'No manual for this product yet.';

  const st = stateOf(row);
  pill.className = st.look;
  pill.title = st.tip;
  $('pillText').textContent = st.text;
  signInAction = st.signIn === true;
  btn.hidden = st.action === null;
  btn.textContent = st.action || '';
  btn.disabled = st.action !== null && !signInAction && !S.feed.can_install;
  const quiet = $('quiet');
  const blocked = st.action !== null && !signInAction && !S.feed.can_install;
  quiet.textContent = st.line || (blocked ? quietLine() : '');
  quiet.hidden = !(st.line || blocked) || quiet.textContent === '';

  const used = usedLine(row);
  $('used').textContent = used;
  $('used').hidden = used === '';

  showDl(row.id);

  const usd = usdOf(row.id);
  const canBuy = !owns(row.id) && item.purchasable === true && usd !== null;
  const canHear = typeof item.page === 'string' && item.page !== '' && item.lab !== false;
  $('buyRow').hidden = !canBuy && !canHear;
  $('buy').hidden = !canBuy;
  if (canBuy) $('buy').textContent = `Buy for $${priceText(usd)}`;
  $('listen').hidden = !canHear;

  const remove = $('remove');
  remove.hidden = !row.formats.some((f) => f.installed !== null);
  fillRemove(remove, row.id);
}

function rank(format) {
  const i = FORMAT_ORDER.indexOf(format);
  return i < 0 ? FORMAT_ORDER.length : i;
}

export function holdsSignIn() {
  return signInAction;
}

// ---- the notes panel's and the buy row's buttons -----------------------------------------------------------

export function manualPress() {
  const id = S.selected;
  const btn = $('manual');
  if (!id || btn.disabled) return;
  btn.disabled = true;
  $('manualSide').textContent = 'Opening';
  bridge.openManual(id).then((r) => r, (err) => ({ ok: false, message: String(err) })).then((r) => {
    if (S.selected !== id) return;
    btn.disabled = false;
    const ok = isObj(r) && r.ok === true;
    $('manualSide').textContent = ok ? 'PDF' : str(isObj(r) ? r.message : '');
  });
}

export function storePress(kind) {
  const id = S.selected;
  if (!id) return;
  bridge.openStore(id, kind).catch((err) => toast(String(err)));
}
