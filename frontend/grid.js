// The product grid: cards in grid order with their chips, lamps and the coming-soon cards.

import { $, el, enterWith, isObj, motionOK, nextFrame, place, syncBar } from './dom.js';
import { FACES, SOON } from './facts.js';
import { owns, priceText, rowOf, S, usdOf } from './state.js';

export function gridRows() {
  const out = S.rows.slice();
  if (S.rows.length) {
    for (const s of SOON) if (!rowOf(s.id)) out.push(s);
  }
  return out;
}

// Everything a card shows, so that a card whose look is unchanged is kept as it is.
export function cardLook(row) {
  if (row.soon) return JSON.stringify(['soon', row.id, row.name, row.kind]);
  const usd = usdOf(row.id);
  const item = S.store[row.id];
  return JSON.stringify([row.id, row.name, row.access, row.overall === 'update_available', owns(row.id), usd,
    isObj(item) && item.purchasable === true]);
}

let cardsById = new Map();

export function gridCards() {
  const next = new Map();
  const fresh = [];
  const out = gridRows().map((row) => {
    const look = cardLook(row);
    const old = cardsById.get(row.id);
    let cell = old && old.look === look ? old.cell : null;
    if (!cell) {
      cell = card(row, old ? old.cell : null);
      fresh.push(cell);
    }
    next.set(row.id, { look, cell });
    return cell;
  });
  cardsById = next;
  return { cells: out, fresh };
}

export function buildGrid() {
  const g = $('grid');
  const { cells, fresh } = gridCards();
  place(g, cells);
  if (S.view === 'products' && S.rows.length) g.hidden = false;
  enterCards(fresh);
  nextFrame(syncBar);
}

// Card pictures fetched and decoded ahead of their cards, by product, so that they load and decode off the
// main thread while the room is painted, and the cards then take these very images instead of asking for
// them again. Every picture is asked for the moment the page's script runs, before the product list says
// which cards it draws: asked for only with the list's answer, they arrived once the page's script and
// first frame had let the main thread go, after its second frame. Only the pictures of drawn cards are
// decoded.
const warm = new Map();
const decoding = new Set();

function warmImage(id) {
  let img = warm.get(id);
  if (!img) {
    img = el('img');
    img.decoding = 'async';
    img.src = cardSrc(id);
    warm.set(id, img);
  }
  return img;
}

export function fetchFaces() {
  for (const id of FACES) warmImage(id);
}

export function warmFaces(ids) {
  for (const id of ids) {
    if (!FACES.has(id) || decoding.has(id)) continue;
    decoding.add(id);
    warmImage(id).decode().catch(() => {});
  }
}

// The faces of the cards a list reply draws, in grid order: its rows, then the coming-soon cards.
export function facesOf(rows) {
  if (!rows.length) return [];
  return [...rows.map((r) => r.id), ...SOON.map((s) => s.id)];
}

// The cards show a copy at twice their picture's size; the sheet shows the face itself, larger.
const cardSrc = (id) => `img/card-${id}.jpg`;

export function picture(id, name, alt, cls, old) {
  // A card drawn again keeps its picture when it shows the same one.
  const kept = old && old.querySelector(`:scope > .${cls}`);
  if (kept && kept.dataset.alt === alt) return kept;
  const box = el('div', cls);
  box.dataset.alt = alt;
  // Without a picture the area shows the product's name instead.
  const fallback = () => {
    box.append(el('span', 'noface', name));
    box.classList.add('missing');
  };
  if (!FACES.has(id)) {
    fallback();
    return box;
  }
  const img = warm.get(id) || el('img');
  warm.delete(id);
  img.alt = alt;
  img.draggable = false;
  img.decoding = 'async';
  // A warmed picture may have failed already.
  if (img.complete && img.src && img.naturalWidth === 0) fallback();
  else img.addEventListener('error', fallback, { once: true });
  if (!img.src) img.src = cardSrc(id);
  box.append(img);
  return box;
}

export function card(row, old) {
  const cell = el('div', 'cell');
  const b = el('button', 'card');
  b.type = 'button';
  b.dataset.id = row.id;
  if (row.id === S.selected) cell.classList.add('sel');

  if (row.soon) {
    cell.classList.add('soon');
    b.append(picture(row.id, row.name, `${row.name} ${row.kind}`, 'pic', old && old.querySelector('.card')));
    const line = el('div', 'nameline');
    line.append(el('span', 'name', row.name));
    b.append(line);
    b.setAttribute('aria-label', `${row.name}, coming soon`);
    cell.append(b, el('span', 'chip outline', 'Coming soon'));
  } else {
    b.append(picture(row.id, row.name, `${row.name} plug-in`, 'pic', old && old.querySelector('.card')));
    const line = el('div', 'nameline');
    line.append(el('span', 'name', row.name));
    const update = row.overall === 'update_available';
    if (update) {
      const lamp = el('span', 'lamp');
      lamp.title = 'Update available';
      line.append(lamp);
    }
    b.append(line);
    const usd = usdOf(row.id);
    const label = [row.name];
    let chip = null;
    if (owns(row.id)) {
      label.push('owned');
      chip = el('span', 'chip owned', 'Owned');
    } else if (usd !== null) {
      label.push('$' + priceText(usd));
      chip = priceChip(row, usd);
    } else if (row.access !== 'public') {
      chip = el('span', 'chip', 'For owners');
    }
    if (update) label.push('update available');
    b.setAttribute('aria-label', label.join(', '));
    cell.append(b);
    if (chip) cell.append(chip);
  }
  cell.append(el('span', 'sheen'));
  tilt(cell);
  return cell;
}

export function priceChip(row, usd) {
  const text = '$' + priceText(usd);
  const item = S.store[row.id];
  if (!(isObj(item) && item.purchasable === true)) return el('span', 'chip', text);
  const chip = el('button', 'chip buy', text);
  chip.type = 'button';
  chip.dataset.buy = row.id;
  chip.setAttribute('role', 'link');
  chip.title = `Buy ${row.name}`;
  chip.addEventListener('pointerenter', () => { chip.textContent = 'Buy'; });
  chip.addEventListener('pointerleave', () => { chip.textContent = text; });
  return chip;
}

export function tilt(cell) {
  cell.addEventListener('pointermove', (ev) => {
    if (!motionOK()) return;
    const r = cell.getBoundingClientRect();
    if (!r.width || !r.height) return;
    const px = Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width));
    const py = Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height));
    cell.classList.add('tilted');
    cell.style.setProperty('--mx', `${px * 100}%`);
    cell.style.setProperty('--my', `${py * 100}%`);
    cell.style.transform =
      `perspective(760px) rotateX(${(0.5 - py) * 5}deg) rotateY(${(px - 0.5) * 6}deg)`;
  });
  cell.addEventListener('pointerleave', () => {
    cell.classList.remove('tilted');
    cell.style.transform = '';
  });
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
