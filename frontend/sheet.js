// The info sheet: one product's face, state, action and notes.

import { showDl } from './actions.js';
import { $, animate, isObj, str } from './dom.js';
import { FACES, FAST } from './facts.js';
import { rackUnits, scrollRackTo } from './rack.js';
import { rowOf, S, soonOf } from './state.js';

let returnFocus = null;

export function select(id, origin) {
  if (!returnFocus) returnFocus = document.activeElement !== document.body ? document.activeElement : origin;
  const row = rowOf(id) || soonOf(id);
  if (!row) {
    closeInfo();
    return;
  }
  const sheet = $('info');
  if (!sheet.hidden && S.selected === id) return;
  S.selected = id;
  markSelection();
  scrollRackTo(id);
  fill(row);
  const img = $('infoImg');
  img.alt = `${row.name} ${row.soon ? row.kind : 'plug-in'}`;
  if (FACES.has(id)) img.src = `img/face-${id}.jpg`;
  else img.removeAttribute('src');
  if (sheet.hidden) {
    sheet.hidden = false;
    animate(sheet, [
      { opacity: 0, transform: 'translateY(10px) scale(.985)' },
      { opacity: 1, transform: 'none' },
    ], { duration: 380, easing: FAST });
  }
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
  if (sheet.hidden) return;
  sheet.hidden = true;
}

export function refill() {
  const row = rowOf(S.selected) || soonOf(S.selected);
  if (row) fill(row);
}

export function fill(row) {
  $('infoName').textContent = row.name;
  $('infoNotes').hidden = row.soon === true;
  if (row.soon) {
    $('infoDesc').textContent = row.line;
    $('infoFormatNames').textContent = row.kind === 'app' ? 'App for Mac' : '';
    $('infoDots').replaceChildren();
    $('pillText').textContent = 'Coming soon';
    $('infoAction').hidden = true;
    $('quiet').hidden = true;
    $('used').hidden = true;
    $('buyRow').hidden = true;
    $('remove').hidden = true;
    return;
  }
  const item = S.store[row.id];
  $('infoDesc').textContent = isObj(item) ? str(item.description) : '';
  $('notesHead').textContent = `What's new in ${row.version}`;
  $('notesText').textContent = row.note;
  showDl(row.id);
}
