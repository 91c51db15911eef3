// Small helpers for building and moving the page's elements.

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
