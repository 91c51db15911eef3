// The page's entry: wires the page's controls and starts it.

import { $ } from './dom.js';
import { closeMenu, menuOpen, signInPress, signOutPress, toggleMenu } from './account.js';
import { actionPress, installAll, removePress } from './actions.js';
import { rackTarget, setRackY } from './rack.js';
import { closeInfo, manualPress, noteInput, storePress, trapTab } from './sheet.js';
import { ask, onFocus, start } from './shell.js';
import { fit, syncBar, tab } from './stage.js';
import { isReal } from './state.js';

function wire() {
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
  $('buy').addEventListener('click', () => storePress('buy'));
  $('listen').addEventListener('click', () => storePress('listen'));
  document.addEventListener('pointerdown', noteInput, true);
  document.addEventListener('keydown', noteInput, true);
  document.addEventListener('keydown', trapTab);

  const box = $('acct');
  for (const id of ['acctName', 'avatar', 'arrow']) {
    $(id).addEventListener('click', (ev) => {
      if (!isReal()) return;
      ev.stopPropagation();
      toggleMenu();
    });
  }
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
