// The info sheet: one product's face, state, action and notes.

import { $, animate, el, isObj, motionOK, nextFrame, str } from './dom.js';
import { EVEN, FACES, FAST } from './facts.js';
import { endFlight, flyBack, flyIn } from './flight.js';
import { rackUnits } from './rack.js';
import { isReal, owns, priceText, removalArmed, rowOf, S, soonOf, usdOf } from './state.js';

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

// ---- opening, turning over and closing ------------------------------------------------------------------

// Notes where focus goes back to on closing and, after keyboard input, takes focus into the sheet.
export function noteReturn(origin) {
  if (!returnFocus) {
    const active = document.activeElement;
    returnFocus = active && active !== document.body ? active : origin || null;
  }
  if (keyboard) nextFrame(() => $('infoClose').focus());
}

// Gives focus back to the element noted when the sheet opened, when it is still in the page.
export function giveFocusBack() {
  if (returnFocus && document.contains(returnFocus)) returnFocus.focus({ preventScroll: true });
  returnFocus = null;
}

// The sheet is open (shown and not fading out).
export function sheetOpen() {
  return !$('info').hidden && !hiding;
}

function swapIn(row) {
  fill(row);
  const img = $('infoImg');
  img.alt = `${row.name} ${row.soon ? row.kind : 'plug-in'}`;
  if (FACES.has(row.id)) {
    if (img.getAttribute('src') !== `img/face-${row.id}.jpg`) img.src = `img/face-${row.id}.jpg`;
  } else {
    img.removeAttribute('src');
  }
}

const PARTS = ['infoName', 'infoDesc', 'infoFormats', 'infoState', 'infoNotes'];

// Turns the open sheet over to another product in place.
export function turnTo(row) {
  const id = row.id;
  endFlight();
  const parts = PARTS.map($);
  const out = animate($('infoBody'), [{ opacity: 1 }, { opacity: 0 }], { duration: 120, easing: EVEN });
  const rest = () => {
    if (S.selected !== id) return;
    swapIn(row);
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
}

// Shows the closed (or closing) sheet on a product.
export function openOn(row, origin) {
  const sheet = $('info');
  endFlight();
  if (hiding) {
    hiding.cancel();
    hiding = null;
  }
  swapIn(row);
  sheet.hidden = false;
  animate(sheet, [
    { opacity: 0, transform: 'translateY(10px) scale(.985)' },
    { opacity: 1, transform: 'none' },
  ], { duration: 380, easing: FAST });
  PARTS.map($).forEach((p, n) => animate(p, [
    { opacity: 0, transform: 'translateY(10px)' }, { opacity: 1, transform: 'none' },
  ], { duration: 460, delay: 140 + 45 * n, easing: FAST, fill: 'backwards' }));
  pulseLamp(380);
  if (origin && motionOK()) flyIn(row.id, origin);
}

// Fades the sheet out; it ends hidden unless a product was selected meanwhile. When the product's card is
// in view, a copy of the sheet's picture flies back onto it first.
export function hideSheet(id) {
  const sheet = $('info');
  if (sheet.hidden || hiding) return;
  const back = motionOK() ? flyBack(id) : false;
  const a = animate(sheet, [
    { opacity: 1, transform: 'none' },
    { opacity: 0, transform: 'translateY(8px) scale(.99)' },
  ], { duration: back ? 300 : 220, easing: EVEN, fill: 'forwards' });
  if (!a) {
    sheet.hidden = true;
    return;
  }
  hiding = a;
  const end = () => {
    if (hiding !== a) return;
    hiding = null;
    a.cancel();
    if (S.selected === null) sheet.hidden = true;
  };
  a.finished.then(end, end);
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
  // The other units dim whenever a sheet is open, also for a product that has no unit.
  $('rack').classList.toggle('has-sel', S.selected !== null);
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
// WebKit shows no focus ring for a focus the page moves itself (Tab inside the sheet, the close button after
// a keyboard open) unless the previous focus showed one: the page marks keyboard use for its own outline.
export function noteInput(ev) {
  if (ev.type === 'pointerdown') keyboard = false;
  else if (ev.key === 'Tab' || ev.key === 'Enter' || ev.key === ' ') keyboard = true;
  document.documentElement.classList.toggle('keys', keyboard);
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

export function usedLine(row, now = Date.now()) {
  const mine = S.notes.reports
    .filter((n) => n.id === row.id && Number.isFinite(n.opened))
    .sort((a, b) => b.opened - a.opened);
  for (const n of mine) {
    const f = row.formats.find((x) => x.format === n.format && x.installed !== null);
    if (!f) continue;
    // The application says whether the note's version is older than the one installed: the host that
    // opened the plug-in after the install still runs an earlier copy.
    if (n.older === true && n.opened > (f.installed_at ?? 0)) {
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
    drawRemoveLink();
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
  const signIn = st.signIn === true;
  btn.hidden = st.action === null;
  btn.textContent = st.action || '';
  btn.disabled = st.action !== null && !signIn && !S.feed.can_install;
  const quiet = $('quiet');
  const blocked = st.action !== null && !signIn && !S.feed.can_install;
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
  drawRemoveLink();
}

function rank(format) {
  const i = FORMAT_ORDER.indexOf(format);
  return i < 0 ? FORMAT_ORDER.length : i;
}

// ---- the action button's download and install states --------------------------------------------------

function mb(bytes) {
  return Math.round(bytes / 1048576);
}

// Sets the action button and the quiet line from the product's download and install state.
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
    else if (S.step && S.step.count > 1) line(`Installing ${S.step.number} of ${S.step.count}: ${S.step.name}.`);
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

// The sheet shows this product.
export function sheetShows(id) {
  return S.selected === id && !$('info').hidden;
}

// ---- the Remove link's looks ----------------------------------------------------------------------------

const REMOVE_TEXT = 'Remove from this computer';

// The Remove link as the armed removal has it: armed only for the product the sheet shows. While a removal
// runs the link keeps its Removing look.
export function drawRemoveLink() {
  const link = $('remove');
  if (link.disabled) return;
  const row = rowOf(S.selected);
  const armed = row !== null && !link.hidden && removalArmed('product', [row.id]);
  link.classList.toggle('armed', armed);
  link.textContent = armed ? 'Press again to remove' : REMOVE_TEXT;
  if (armed) link.setAttribute('aria-label', `Press again to remove ${row.name}. Presets and licences stay.`);
  else link.removeAttribute('aria-label');
}

export function drawRemoving(on) {
  const link = $('remove');
  link.disabled = on;
  if (on) {
    link.classList.remove('armed');
    link.removeAttribute('aria-label');
    link.textContent = 'Removing';
  } else {
    drawRemoveLink();
  }
}

// ---- the Manual button's looks --------------------------------------------------------------------------

export function drawManualOpening() {
  $('manual').disabled = true;
  $('manualSide').textContent = 'Opening';
}

export function drawManualDone(ok, message) {
  $('manual').disabled = false;
  $('manualSide').textContent = ok ? 'PDF' : message;
}
