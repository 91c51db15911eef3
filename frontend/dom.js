// Small helpers for building and moving the page's elements.

import { FAST } from './facts.js';

export const $ = (id) => document.getElementById(id);

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export const str = (v) => (typeof v === 'string' ? v : '');
export const strOrNull = (v) => (typeof v === 'string' && v !== '' ? v : null);
export const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function motionOK() {
  return !matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function animate(node, frames, opts) {
  if (!node || !motionOK() || typeof node.animate !== 'function') return null;
  return node.animate(frames, opts);
}

export function nextFrame(fn) {
  requestAnimationFrame(() => fn());
}

// Runs fn once the next frame has been painted, or after `limit` ms: a window that is not shown paints
// no frame.
export function afterPaint(fn, limit = 250) {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, limit);
}

// Puts exactly `nodes` into `parent` in this order, touching only what differs, so that a redraw that
// changes nothing leaves the page as it was and kept pictures are never loaded or decoded again.
export function place(parent, nodes) {
  const want = new Set(nodes);
  for (const c of [...parent.children]) if (!want.has(c)) c.remove();
  let at = parent.firstElementChild;
  for (const n of nodes) {
    if (n === at) {
      at = at.nextElementSibling;
      continue;
    }
    parent.insertBefore(n, at);
  }
}

// The product pane's drawn scrollbar, which follows whatever the pane shows.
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

// The entrance runs on the document timeline from one start. Cards and units that are rebuilt while it
// runs (the store prices and the account arrive moments after the first list) join it in step instead of
// popping in.
let entranceAt = null;

export function startEntrance() {
  if (!motionOK() || document.timeline.currentTime === null) return false;
  entranceAt = document.timeline.currentTime;
  return true;
}

export function enterWith(node, frames, delay, duration) {
  if (entranceAt === null) return;
  const now = document.timeline.currentTime;
  if (now === null || now - entranceAt > delay + duration) return;
  const a = animate(node, frames, { duration, delay, easing: FAST, fill: 'backwards' });
  if (a) a.startTime = entranceAt;
}
