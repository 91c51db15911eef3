// The stage and its header bar: fitting the room to the window, the version label, the tabs and the
// views they switch, the drawn scrollbar and the entrance.

import { $, animate, enterWith, isObj, nextFrame, startEntrance, syncBar } from './dom.js';
import { EVEN, FADE_LIMIT, FAST, STAGE_H, STAGE_W } from './facts.js';
import { drawSettings, welcome } from './settings.js';
import { quietLine } from './sheet.js';
import { dueIds, rowOf, S } from './state.js';

// The view that is still fading out.
let fading = null;

export function fit() {
  const root = document.documentElement;
  let w = root.clientWidth;
  let h = root.clientHeight;
  if (!w || !h) {
    w = window.innerWidth;
    h = window.innerHeight;
  }
  if (!w || !h) {
    nextFrame(fit);
    return;
  }
  const s = Math.min(w / STAGE_W, h / STAGE_H);
  const x = (w - STAGE_W * s) / 2;
  const y = (h - STAGE_H * s) / 2;
  $('stage').style.transform = `translate(${x}px, ${y}px) scale(${s})`;
}

// Tab from the page's last control goes on to its first, and Shift+Tab from the first back to the last.
// Past either end the keyboard left the page for the window, which has nothing to take it: one press of
// Tab showed no focus anywhere. While the info sheet is open, its own trap has taken the key already.
export function wrapTab(ev) {
  if (ev.key !== 'Tab' || ev.defaultPrevented || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const stops = [...document.querySelectorAll('button, [tabindex]')].filter((e) => !e.disabled &&
    e.tabIndex >= 0 && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
  if (!stops.length) return;
  const at = document.activeElement;
  const next = ev.shiftKey ? at === stops[0] && stops[stops.length - 1] : at === stops[stops.length - 1] && stops[0];
  if (!next) return;
  ev.preventDefault();
  next.focus();
}

// The version label and the Settings tab's dot, from the held vand_state reply.
export function drawVersion() {
  const r = S.vand;
  if (!isObj(r)) return;
  const offer = isObj(r.update) && typeof r.update.version === 'string' ? r.update : null;
  const label = $('version');
  if (typeof r.version === 'string' && r.version !== '') {
    label.textContent = offer ? `${r.version}, update ready` : r.version;
    label.title = offer ? `ZEV VAND ${offer.version} is ready. Open Settings to update.` : `ZEV VAND ${r.version}`;
    label.classList.toggle('update', offer !== null);
  }
  const tabEl = $('tabSettings');
  tabEl.classList.toggle('dot', offer !== null);
  tabEl.title = offer ? 'ZEV VAND update ready' : '';
}

// Views: Products and Settings
// ---------------------------------------------------------------------------

export function viewEl(name) {
  if (name === 'settings') return $('sheet');
  return S.rows.length ? $('grid') : $('sheet');
}

export function moveUnderline() {
  const t = $(S.view === 'settings' ? 'tabSettings' : 'tabProducts');
  const u = $('underline');
  // offsetLeft and offsetWidth are whole pixels; the tabs sit on half points.
  const scale = $('stage').getBoundingClientRect().width / STAGE_W;
  const width = scale > 0 ? t.getBoundingClientRect().width / scale : t.offsetWidth;
  u.style.left = `${parseFloat(getComputedStyle(t).left) - 0.5}px`;
  u.style.width = `${width + 1}px`;
  for (const b of document.querySelectorAll('.tab')) {
    const on = b === t;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
}

// Draws the view showing; `changed` when it was another one before.
export function drawView(name, changed) {
  moveUnderline();
  $('grid').hidden = name !== 'products' || !S.rows.length;
  if (name === 'settings') {
    drawSettings();
    $('sheet').hidden = false;
  } else if (!S.rows.length && S.lastWelcome && !S.halted) {
    // Without a list the welcome view is the only way forward: keep it.
    welcome(S.lastWelcome.view, S.lastWelcome.waiting);
  } else if (!S.halted) {
    $('sheet').hidden = true;
  }
  if (changed) {
    if (S.entered) {
      animate(viewEl(name), [
        { opacity: 0, transform: 'translateY(4px)' },
        { opacity: 1, transform: 'none' },
      ], { duration: 220, easing: FAST });
    }
    $('scroller').scrollTop = 0;
  }
  syncBar();
}

export function endFade() {
  if (!fading) return;
  const f = fading;
  fading = null;
  clearTimeout(f.timer);
  if (f.anim) f.anim.cancel();
  f.node.classList.remove('leaving');
  if (f.node !== viewEl(S.view)) f.node.hidden = true;
  // The leaving view counted in the pane's height until now.
  syncBar();
}

// The view that is switched away from fades from its present opacity, unclickable, its running
// animations cancelled.
export function leavingOpacity(old) {
  const from = parseFloat(getComputedStyle(old).opacity) || 0;
  for (const a of old.getAnimations()) a.cancel();
  return from;
}

export function fadeOut(old, from) {
  old.hidden = false;
  old.classList.add('leaving');
  const f = { node: old, anim: null, timer: 0 };
  fading = f;
  f.anim = old.animate([{ opacity: from }, { opacity: 0 }],
    { duration: 160, delay: 90, easing: 'ease-out', fill: 'forwards' });
  f.anim.onfinish = () => {
    if (fading === f) endFade();
  };
  f.timer = setTimeout(() => {
    if (fading === f) endFade();
  }, FADE_LIMIT);
}

// The stage's part of the entrance; the grid and the rack join it with their own.
// Resolves when the stage's fade has ended (at once without one). Under the window's picture of the room
// the stage does not fade in: the room is on the screen already, and the fade would run unseen behind the
// picture and keep the products from the screen for its whole length.
export function entrance(covered = false) {
  if (!startEntrance()) return Promise.resolve();
  const fade = covered ? null : animate($('stage'), [{ opacity: 0 }, { opacity: 1 }], { duration: 420, easing: EVEN });
  enterWith($('acctHit'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 300, 500);
  enterWith($('signIn'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 370, 500);
  return fade ? fade.finished.then(() => {}, () => {}) : Promise.resolve();
}

// ---- the Install all button ----------------------------------------------------------------------------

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
