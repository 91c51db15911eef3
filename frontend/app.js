// The page's entry: wires the application's events and the page's controls to the controllers, and
// starts the page.

import { closeMenu, menuOpen, toggleMenu } from './account.js';
import {
  actionPress, clearNotes, flipNotes, installAll, manualPress, onDownload, onVandDownload, ownUpdatePress,
  removeAllPress, removePress, storePress,
} from './actions.js';
import * as bridge from './bridge.js';
import { $, syncBar } from './dom.js';
import { rackTarget, setRackY } from './rack.js';
import { noteInput, trapTab } from './sheet.js';
import {
  applyAccount, ask, checkNow, closeInfo, onFocus, select, signInPress, signOutPress, start, tab, tryAgain,
} from './shell.js';
import { fit, wrapTab } from './stage.js';
import { isReal, S } from './state.js';

// The shared sheet's buttons, by the act their view gave them.
const sheetActs = {
  check: (b) => checkNow(b),
  update: () => ownUpdatePress(),
  removeAll: (b) => removeAllPress(b),
  clearNotes: () => clearNotes(),
  flipNotes: () => flipNotes(),
  tryAgain: () => tryAgain(),
};

function wire() {
  bridge.onDownloadEvent(onDownload);
  bridge.onVandDownloadEvent(onVandDownload);
  bridge.onAccountEvent((payload) => applyAccount(payload, false));

  window.addEventListener('resize', fit);
  window.addEventListener('load', fit);
  if (typeof ResizeObserver === 'function') new ResizeObserver(() => fit()).observe(document.documentElement);
  window.addEventListener('focus', onFocus);

  for (const t of document.querySelectorAll('.tab')) {
    t.addEventListener('click', () => tab(t.dataset.tab));
  }
  $('scroller').addEventListener('scroll', syncBar, { passive: true });
  $('signIn').addEventListener('click', signInPress);
  $('signOut').addEventListener('click', signOutPress);
  $('installAll').addEventListener('click', installAll);
  $('infoClose').addEventListener('click', () => closeInfo());
  $('infoAction').addEventListener('click', actionPress);
  $('remove').addEventListener('click', removePress);
  $('manual').addEventListener('click', manualPress);
  $('buy').addEventListener('click', () => storePress(S.selected, 'buy'));
  $('listen').addEventListener('click', () => storePress(S.selected, 'listen'));
  document.addEventListener('pointerdown', noteInput, true);
  document.addEventListener('keydown', noteInput, true);
  document.addEventListener('keydown', trapTab);
  document.addEventListener('keydown', wrapTab);

  // Cards, their price chips and the rack's units are drawn afresh: their presses are caught where they
  // live. Only the buy chip has a press of its own; the other chips (owned, coming soon, a price that cannot
  // be bought) lie on the card beside its button, and a press on them opens the card's sheet as the rest of
  // the card does.
  $('grid').addEventListener('click', (ev) => {
    const chip = ev.target.closest('.chip.buy');
    if (chip) {
      storePress(chip.dataset.buy, 'buy');
      return;
    }
    const cell = ev.target.closest('.cell');
    const card = cell && cell.querySelector(':scope > .card');
    if (card) select(card.dataset.id, card.querySelector('.pic'));
  });
  $('column').addEventListener('click', (ev) => {
    const unit = ev.target.closest('.unit');
    if (unit) select(unit.dataset.id, unit);
  });
  $('sheet').addEventListener('click', (ev) => {
    const b = ev.target.closest('button[data-act]');
    if (b && !b.disabled && Object.prototype.hasOwnProperty.call(sheetActs, b.dataset.act)) sheetActs[b.dataset.act](b);
  });

  const box = $('acct');
  $('acctHit').addEventListener('click', (ev) => {
    if (!isReal()) return;
    ev.stopPropagation();
    toggleMenu();
  });
  box.addEventListener('keydown', (ev) => {
    if (!isReal() || ev.target !== box) return;
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      toggleMenu();
    }
  });
  $('menu').addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.stopPropagation();
      closeMenu(true);
    }
  });
  document.addEventListener('click', (ev) => {
    if (menuOpen() && !$('menu').contains(ev.target)) closeMenu(false);
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && !$('info').hidden) closeInfo();
  });

  $('rack').addEventListener('wheel', (ev) => {
    ev.preventDefault();
    setRackY(rackTarget + ev.deltaY);
  }, { passive: false });
}

// The application serves the page's modules joined into one script that runs from the head: the start's
// questions leave before the body is parsed, and the controls are wired once it has been.
const asked = ask();
const go = () => {
  wire();
  start(asked);
};
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go, { once: true });
else go();
