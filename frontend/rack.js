// The rack: the flat column laid onto the cabinet, its units and slots, scrolling, progress lines and
// the units' arrivals and departures.

import { $, animate, el, enterWith, motionOK, nextFrame, place } from './dom.js';
import { EVEN, FAST, FLAT, OPENING, RACK_H, RACK_ORDER, SLOT } from './facts.js';
import { isReal, owns, rowOf, S } from './state.js';

export function adjugate(m) {
  return [
    m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
    m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
    m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
  ];
}

export function mul3(a, b) {
  const r = new Array(9);
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) {
      r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    }
  }
  return r;
}

// Maps the unit square's basis onto a quadrilateral: columns p0, p1, p2 scaled
// so that their sum lands on p3.
export function basisOf(p) {
  const m = [p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1], 1, 1, 1];
  const a = adjugate(m);
  const v = [p[3][0], p[3][1], 1];
  const c = [0, 1, 2].map((i) => a[i * 3] * v[0] + a[i * 3 + 1] * v[1] + a[i * 3 + 2] * v[2]);
  return mul3(m, [c[0], 0, 0, 0, c[1], 0, 0, 0, c[2]]);
}

export function homography(from, to) {
  const h = mul3(basisOf(to), adjugate(basisOf(from)));
  return h.map((x) => x / h[8]);
}

export function setRackTransform() {
  const h = homography(FLAT, OPENING);
  $('rack').style.transform =
    `matrix3d(${h[0]}, ${h[3]}, 0, ${h[6]}, ${h[1]}, ${h[4]}, 0, ${h[7]}, 0, 0, 1, 0, ${h[2]}, ${h[5]}, 0, ${h[8]})`;
}

export function rackSrc(id, top, height) {
  const tops = [3, (RACK_H - height) / 2, RACK_H - height];
  let best = 0;
  for (let i = 1; i < 3; i++) {
    if (Math.abs(tops[i] - top) < Math.abs(tops[best] - top)) best = i;
  }
  return `img/rack/${id}-${'tmb'[best]}.jpg`;
}

export let rackUnits = [];
export let rackSlots = [];
export let rackTop = 0;
export let rackPos = 0;
export let rackTarget = 0;
export let rackLoop = false;
export let topLine = null;
export let firstSlotLine = null;

export function rackRows() {
  const out = [];
  for (const id of RACK_ORDER) {
    const r = rowOf(id);
    if (!r || r.overall === 'not_installed') continue;
    if (isReal() && !owns(id)) continue;
    out.push(r);
  }
  return out;
}

export function lightLayer() {
  return el('div', 'light');
}

export function progLine() {
  return el('div', 'prog');
}

// Setters that leave an attribute alone when it already holds the value, so that a kept unit, slot or
// picture is not touched at all.
export function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

export function setTop(node, top, height) {
  if (node.style.top !== `${top}px`) node.style.top = `${top}px`;
  if (height !== undefined && node.style.height !== `${height}px`) node.style.height = `${height}px`;
}

export function shot() {
  const img = el('img', 'shot');
  img.alt = '';
  img.draggable = false;
  return img;
}

export function newUnit(id) {
  const b = el('button', 'unit');
  b.type = 'button';
  b.dataset.id = id;
  const img = shot();
  const light = lightLayer();
  const line = progLine();
  b.append(img, light, line);
  return { id, top: 0, height: 0, node: b, img, light, line, lamp: null };
}

export function drawUnit(u, r, top, height) {
  const update = r.overall === 'update_available';
  setAttr(u.node, 'aria-label', `${r.name} in your rack${update ? ', update available' : ''}`);
  setTop(u.node, top, height);
  setAttr(u.img, 'alt', `${r.name} rack unit`);
  setAttr(u.img, 'src', rackSrc(r.id, top, height));
  if (update && !u.lamp) {
    u.lamp = el('span', 'lamp small');
    u.node.insertBefore(u.lamp, u.line);
  } else if (!update && u.lamp) {
    u.lamp.remove();
    u.lamp = null;
  }
  if (u.lamp) setAttr(u.lamp, 'title', `${r.name}: update available`);
  u.top = top;
  u.height = height;
}

export function newSlot() {
  const node = el('div', 'slot');
  node.setAttribute('aria-hidden', 'true');
  const img = shot();
  const light = lightLayer();
  const line = progLine();
  node.append(img, light, line);
  return { top: 0, node, img, light, line };
}

// Draws the column again, keeping every unit and slot that is still there with its picture, so that a
// rebuild that changes nothing changes nothing on screen.
export function buildRack() {
  const col = $('column');
  const before = new Map();
  for (const u of rackUnits) before.set(u.id, u);
  const oldSlots = rackSlots;

  const nodes = [];
  const units = [];
  const fresh = [];
  const moved = [];
  let top = 3;
  for (const r of rackRows()) {
    const height = r.id === 'yurk' ? 41 : SLOT;
    let u = before.get(r.id);
    if (u) {
      if (u.top !== top) moved.push([u, u.top]);
    } else {
      u = newUnit(r.id);
      fresh.push(u.node);
    }
    drawUnit(u, r, top, height);
    u.node.classList.toggle('sel', r.id === S.selected);
    units.push(u);
    nodes.push(u.node);
    top += height;
  }
  rackUnits = units;

  const slots = [];
  const count = Math.max(2, Math.ceil((RACK_H - top) / SLOT));
  for (let i = 0; i < count; i++) {
    const sl = oldSlots[i] || newSlot();
    setTop(sl.node, top);
    setAttr(sl.img, 'src', rackSrc('empty', top, SLOT));
    sl.top = top;
    slots.push(sl);
    nodes.push(sl.node);
    top += SLOT;
  }
  rackSlots = slots;
  firstSlotLine = slots[0].line;

  if (!topLine) topLine = el('div', 'prog topline');
  nodes.push(topLine);
  place(col, nodes);
  if (col.style.height !== `${top}px`) col.style.height = `${top}px`;
  $('rack').classList.add('built');
  rackTop = top;
  $('rack').classList.toggle('has-sel', S.selected !== null);

  // Which line a product's progress runs along may have moved with the units: lines are drawn again from
  // the download states rather than all switched off.
  for (const line of col.querySelectorAll('.prog')) {
    line.classList.remove('on', 'checking');
  }
  for (const id of Object.keys(S.dl)) paintProg(id);

  enterUnits(fresh);
  for (const [u, old] of moved) {
    animate(u.node, [{ transform: `translateY(${old - u.top}px)` }, { transform: 'none' }],
      { duration: 520, easing: FAST });
  }
  // A shorter column (units removed, or an account that owns fewer) must not
  // stay scrolled past its new end.
  nextFrame(() => {
    setRackY(rackTarget);
    paintRack();
  });
}

export function rackRange() {
  return Math.max(0, rackTop - RACK_H);
}

export function clampRack(y) {
  return Math.min(rackRange(), Math.max(0, y));
}

export function setStyle(node, name, value) {
  if (node.style[name] !== value) node.style[name] = value;
}

export function paintRack() {
  setStyle($('column'), 'transform', `translateY(${-rackPos}px)`);
  for (const u of rackUnits) setStyle(u.light, 'top', `${rackPos - u.top}px`);
  for (const s of rackSlots) setStyle(s.light, 'top', `${rackPos - s.top}px`);
}

export function rackFrame() {
  const gap = rackTarget - rackPos;
  if (Math.abs(gap) <= 0.25) {
    rackPos = rackTarget;
    rackLoop = false;
    paintRack();
    return;
  }
  rackPos += gap * 0.2;
  paintRack();
  requestAnimationFrame(rackFrame);
}

export function setRackY(target) {
  rackTarget = clampRack(target);
  if (!motionOK()) {
    rackPos = rackTarget;
    paintRack();
    return;
  }
  if (!rackLoop) {
    rackLoop = true;
    requestAnimationFrame(rackFrame);
  }
}

export function scrollRackTo(id) {
  const u = rackUnits.find((x) => x.id === id);
  if (!u) return;
  if (u.top < rackTarget || u.top + u.height > rackTarget + RACK_H) setRackY(u.top - 12);
}

// The line a product's progress runs along: its own unit, else the seam
// under which it will land.
export function lineFor(id) {
  const own = rackUnits.find((u) => u.id === id);
  if (own) return own.line;
  if (!rackUnits.length) return firstSlotLine;
  // A product without a rack picture sorts after every one that has one, as it does in the grid.
  const rank = (x) => {
    const i = RACK_ORDER.indexOf(x);
    return i < 0 ? RACK_ORDER.length : i;
  };
  const at = rank(id);
  let seam = null;
  for (const u of rackUnits) {
    if (rank(u.id) < at) seam = u;
  }
  return seam ? seam.line : topLine;
}

export function paintProg(id) {
  const d = S.dl[id];
  if (!d) return;
  const line = lineFor(id);
  if (!line) return;
  const on = d.busy === true || d.installing === true;
  const check = d.installing === true || (d.busy === true && d.phase === 'check');
  let pct = 0;
  if (check) pct = 100;
  else if (d.total > 0) pct = Math.min(100, Math.max(0, d.done / d.total * 100));
  line.classList.toggle('on', on);
  line.classList.toggle('checking', on && check);
  line.style.width = `${pct}%`;
}

export function rackIn(id, fresh) {
  scrollRackTo(id);
  const u = rackUnits.find((x) => x.id === id);
  if (!u) return;
  if (fresh) {
    animate(u.node, [
      { opacity: 0, transform: 'translateX(-46px) scale(1.07)', filter: 'brightness(1.7)' },
      { opacity: 1, transform: 'translateX(-8px) scale(1.02)', filter: 'brightness(1.2)', offset: 0.7 },
      { opacity: 1, transform: 'none', filter: 'brightness(1)' },
    ], { duration: 900, easing: FAST });
  } else {
    animate(u.node, [
      { transform: 'none', filter: 'brightness(1)' },
      { transform: 'scale(1.035)', filter: 'brightness(1.35)', offset: 0.35 },
      { transform: 'none', filter: 'brightness(1)' },
    ], { duration: 700, easing: FAST });
  }
}

export function rackOut(id) {
  const u = rackUnits.find((x) => x.id === id);
  if (!u) return Promise.resolve();
  const a = animate(u.node, [
    { opacity: 1, transform: 'none' },
    { opacity: 0, transform: 'translateX(-52px) scale(1.06)' },
  ], { duration: 480, easing: EVEN, fill: 'forwards' });
  if (!a) return Promise.resolve();
  return a.finished.then(() => {}, () => {});
}

export function enterUnits(units) {
  const all = [...$('column').querySelectorAll('.unit')];
  for (const u of units || all) {
    // Transform and opacity only: a filter in the entrance made every one of its frames repaint the units,
    // while the first frames with the cards' pictures are still due.
    enterWith(u, [
      { opacity: 0, transform: 'translateX(-26px) scale(1.04)' },
      { opacity: 1, transform: 'none' },
    ], 260 + 90 * all.indexOf(u), 720);
  }
}
