// The face's flight: a copy of a product's face flying between its card or rack unit and the info sheet.

import { $, el } from './dom.js';
import { EVEN, FAST, STAGE_W } from './facts.js';
import { S } from './state.js';

// A flight is one layer on top of the whole stage (the account menu included) holding a copy of the face,
// its shadow and, from a rack unit, the unit's picture. It is placed at its destination and animated from
// the source by transform and opacity alone: WebKitGTK paints with the CPU here, and a layer that only
// moves is composited without painting or layout on any frame of the flight.
let flight = null;

// A box in stage points, from an element's box on screen.
function stageBox(node) {
  const st = $('stage').getBoundingClientRect();
  const s = st.width / STAGE_W || 1;
  const r = node.getBoundingClientRect();
  return { x: (r.left - st.left) / s, y: (r.top - st.top) / s, w: r.width / s, h: r.height / s };
}

// The part of a card's picture area that the face, fitted whole, covers.
function faceBox(img) {
  const b = stageBox(img);
  if (!img.naturalWidth || !img.naturalHeight) return b;
  const k = Math.min(b.w / img.naturalWidth, b.h / img.naturalHeight);
  const w = img.naturalWidth * k;
  const h = img.naturalHeight * k;
  return { x: b.x + (b.w - w) / 2, y: b.y + (b.h - h) / 2, w, h };
}

// Where the sheet's picture rests, from layout: the sheet's own grow-in does not move it.
function sheetPictureBox() {
  const info = $('info');
  const img = $('infoImg');
  const cs = getComputedStyle(info);
  let x = parseFloat(cs.left);
  let y = parseFloat(cs.top);
  for (let n = img; n && n !== info; n = n.offsetParent) {
    x += n.offsetLeft;
    y += n.offsetTop;
  }
  return { x, y, w: img.offsetWidth, h: img.offsetHeight };
}

export function endFlight() {
  if (!flight) return;
  const f = flight;
  flight = null;
  for (const a of f.anims) a.cancel();
  f.layer.remove();
  for (const n of f.hidden) n.style.visibility = '';
}

// Flies a layer showing `src` from box `from` to box `to` (stage points) in `ms`, hiding `hide` meanwhile.
function fly(src, from, to, ms, hide, ride) {
  endFlight();
  if (!to.w || !to.h || !from.w || !from.h) return null;
  const layer = el('div', 'flight');
  layer.setAttribute('aria-hidden', 'true');
  Object.assign(layer.style, { left: `${to.x}px`, top: `${to.y}px`, width: `${to.w}px`, height: `${to.h}px` });
  const shadow = el('div', 'flight-shadow');
  const face = el('img', 'flight-face');
  face.alt = '';
  face.src = src;
  layer.append(shadow, face);
  const f = { layer, anims: [], hidden: hide.filter(Boolean) };
  for (const n of f.hidden) n.style.visibility = 'hidden';
  if (ride) {
    const over = el('img', 'flight-ride');
    over.alt = '';
    over.src = ride;
    layer.append(over);
    f.ride = over;
  }
  $('stage').append(layer);
  flight = f;
  const start = `translate(${from.x - to.x}px, ${from.y - to.y}px) scale(${from.w / to.w}, ${from.h / to.h})`;
  const move = layer.animate([{ transform: start }, { transform: 'none' }], { duration: ms, easing: FAST });
  f.anims.push(move);
  f.anims.push(shadow.animate([
    { opacity: 0.25, transform: 'scale(.9)' },
    { opacity: 1, transform: 'scale(1.06)', offset: 0.55 },
    { opacity: 0.7, transform: 'none' },
  ], { duration: ms, easing: EVEN }));
  if (f.ride) f.anims.push(f.ride.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 380, easing: EVEN, fill: 'forwards' }));
  const done = () => {
    if (flight === f) endFlight();
  };
  move.finished.then(done, done);
  return f;
}

// The face flies from the card's picture or the rack unit to its place in the sheet, once the picture is
// decoded and laid out.
export function flyIn(id, origin) {
  const img = $('infoImg');
  const src = img.getAttribute('src');
  if (!src || typeof img.animate !== 'function') return;
  const unit = origin.classList.contains('unit');
  const face = unit ? null : origin.querySelector('img');
  const from = face ? faceBox(face) : stageBox(origin);
  const ride = unit ? (origin.querySelector('img.shot') || {}).src : null;
  // The picture with its light and shadow.
  const shown = $('infoFace');
  shown.style.visibility = 'hidden';
  const go = () => {
    if (S.selected !== id || $('info').hidden || img.getAttribute('src') !== src) {
      shown.style.visibility = '';
      return;
    }
    if (!fly(src, from, sheetPictureBox(), 640, [shown], ride)) shown.style.visibility = '';
  };
  (typeof img.decode === 'function' ? img.decode() : Promise.resolve()).then(go, go);
}

// On closing, a copy of the sheet's picture flies back onto the product's card when the card's picture is
// in view in the product pane. Whether one flies.
export function flyBack(id) {
  endFlight();
  const img = $('infoImg');
  const card = [...document.querySelectorAll('#grid .card')].find((c) => c.dataset.id === id);
  const target = card && !card.closest('[hidden]') ? card.querySelector('.pic img') || card.querySelector('.pic') : null;
  if (!target || !img.getAttribute('src') || typeof img.animate !== 'function') return false;
  const pane = $('pane').getBoundingClientRect();
  const r = target.getBoundingClientRect();
  if (!(r.bottom > pane.top + 20 && r.top < pane.bottom - 20)) return false;
  const to = target.tagName === 'IMG' ? faceBox(target) : stageBox(target);
  return fly(img.getAttribute('src'), sheetPictureBox(), to, 520, [$('infoFace'), target], null) !== null;
}
