// The page's entry: wires the page's controls and starts it.

import { $ } from './dom.js';
import { closeMenu, menuOpen, signInPress, signOutPress, toggleMenu } from './account.js';
import { installAll } from './actions.js';
import { rackTarget, setRackY } from './rack.js';
import { closeInfo } from './sheet.js';
import { onFocus, start } from './shell.js';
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

wire();
start();
