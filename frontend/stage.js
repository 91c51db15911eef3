// The stage and its header bar: fitting the room to the window, the version label, the tabs and the
// views they switch, the drawn scrollbar and the entrance.

import * as bridge from './bridge.js';
import { $, animate, isObj, motionOK, nextFrame } from './dom.js';
import { EVEN, FADE_LIMIT, FAST, STAGE_H, STAGE_W } from './facts.js';
import { drawSettings, welcome } from './settings.js';
import { closeInfo } from './sheet.js';
import { S } from './state.js';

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

// Numbers the vand_state calls, so that a reply that was overtaken by a later one is dropped instead
// of taking back what the later one showed (an update offered since).
let vandAsked = 0;
let vandShown = 0;

// Asks vand_state and takes its number now; `vandState` applies the reply once the page can show it.
export function askVandState() {
  return { n: ++vandAsked, reply: bridge.vandState() };
}

export async function vandState(asked = askVandState()) {
  const { n, reply } = asked;
  let r;
  try {
    r = await reply;
  } catch (err) {
    console.error(err);
    return;
  }
  if (!isObj(r) || n < vandShown) return;
  vandShown = n;
  S.vand = r;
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

export function showTab(name) {
  const changed = name !== S.view;
  S.view = name;
  moveUnderline();
  $('grid').hidden = name !== 'products' || !S.rows.length;
  if (name !== 'products') closeInfo();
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

// Switching views cross-fades so that no frame shows the bare wall.
export function tab(name) {
  endFade();
  const old = viewEl(S.view);
  const can = name !== S.view && S.entered && motionOK() && !old.hidden && old !== viewEl(name);
  if (!can) {
    showTab(name);
    return;
  }
  const from = parseFloat(getComputedStyle(old).opacity) || 0;
  for (const a of old.getAnimations()) a.cancel();
  showTab(name);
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

export function syncBar() {
  const sc = $('scroller');
  const thumb = $('thumb');
  const ch = sc.scrollHeight;
  const vh = sc.clientHeight;
  if (ch <= vh + 0.5) {
    thumb.hidden = true;
    return;
  }
  const th = Math.max(40, 590 * vh / ch);
  const top = sc.scrollTop / (ch - vh) * (590 - th);
  thumb.hidden = false;
  thumb.style.height = `${th}px`;
  thumb.style.transform = `translateY(${top}px)`;
}

// The entrance runs on the document timeline from one start. Cards and units
// that are rebuilt while it runs (the store prices and the account arrive
// moments after the first list) join it in step instead of popping in.
let entranceAt = null;

export function enterWith(node, frames, delay, duration) {
  if (entranceAt === null) return;
  const now = document.timeline.currentTime;
  if (now === null || now - entranceAt > delay + duration) return;
  const a = animate(node, frames, { duration, delay, easing: FAST, fill: 'backwards' });
  if (a) a.startTime = entranceAt;
}

export function enterCards(cells) {
  const all = [...$('grid').querySelectorAll('.cell')];
  for (const c of cells || all) {
    enterWith(c, [
      { opacity: 0, transform: 'translateY(16px) scale(.985)' },
      { opacity: 1, transform: 'none' },
    ], 140 + 55 * all.indexOf(c), 640);
  }
}

export function enterUnits(units) {
  const all = [...$('column').querySelectorAll('.unit')];
  for (const u of units || all) {
    enterWith(u, [
      { opacity: 0, transform: 'translateX(-26px) scale(1.04)', filter: 'brightness(1.6)' },
      { opacity: 1, transform: 'none', filter: 'brightness(1)' },
    ], 260 + 90 * all.indexOf(u), 720);
  }
}

export function entrance() {
  if (!motionOK() || document.timeline.currentTime === null) return;
  entranceAt = document.timeline.currentTime;
  animate($('stage'), [{ opacity: 0 }, { opacity: 1 }], { duration: 420, easing: EVEN });
  enterCards();
  enterUnits();
  enterWith($('acctHit'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 300, 500);
  enterWith($('signIn'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 370, 500);
}
