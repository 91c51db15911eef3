// The account box, the Sign in button and the account menu, drawn from the held account.

import { $, str } from './dom.js';
import { isReal, S } from './state.js';

export function initialOf(name) {
  const first = Array.from(str(name).trim())[0];
  return first ? first.toUpperCase() : '?';
}

export function renderAccount() {
  const box = $('acct');
  const real = isReal();
  box.classList.toggle('in', real);
  if (real) {
    box.tabIndex = 0;
    box.setAttribute('role', 'button');
    box.setAttribute('aria-haspopup', 'menu');
    box.setAttribute('aria-expanded', 'false');
    box.setAttribute('aria-label', `Your account, ${str(S.account.name)}`);
  } else {
    box.removeAttribute('tabindex');
    for (const a of ['role', 'aria-haspopup', 'aria-expanded', 'aria-label']) box.removeAttribute(a);
  }
  const btn = $('signIn');
  btn.hidden = false;
  closeMenu(false);
  if (real) {
    $('acctName').textContent = str(S.account.name);
    $('initial').textContent = initialOf(S.account.name);
    btn.hidden = true;
    $('menuName').textContent = str(S.account.name);
    $('menuEmail').textContent = str(S.account.email);
  } else {
    $('acctName').textContent = 'Not signed in';
    $('initial').textContent = '';
    btn.textContent = S.signInTimer ? 'Waiting' : 'Sign in';
    $('menuName').textContent = '';
    $('menuEmail').textContent = '';
  }
}

// The Sign in button's look while the page waits for a browser sign-in.
export function drawSignInWait(on) {
  const btn = $('signIn');
  btn.classList.toggle('waiting', on);
  if (on) btn.textContent = 'Waiting';
}

export function menuOpen() {
  return !$('menu').hidden;
}

export function openMenu() {
  $('menu').hidden = false;
  $('acct').setAttribute('aria-expanded', 'true');
  $('signOut').focus();
}

export function closeMenu(giveFocus) {
  $('menu').hidden = true;
  if (isReal()) $('acct').setAttribute('aria-expanded', 'false');
  if (giveFocus) $('acct').focus();
}

export function toggleMenu() {
  if (!isReal()) return;
  if (menuOpen()) closeMenu(false);
  else openMenu();
}
