// The account box, Sign in, the account menu and how the page follows the account.

import { paintAll } from './actions.js';
import * as bridge from './bridge.js';
import { $, isObj, str } from './dom.js';
import { SIGN_IN_WAIT } from './facts.js';
import { buildGrid } from './grid.js';
import { buildRack } from './rack.js';
import { refill } from './sheet.js';
import { showTab } from './stage.js';
import { isReal, S } from './state.js';
import { toast } from './toast.js';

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

export function signInPress() {
  if (S.signInTimer) return;
  const btn = $('signIn');
  btn.classList.add('waiting');
  btn.textContent = 'Waiting';
  // The application accepts the browser's answer for ten minutes.
  S.signInTimer = setTimeout(() => {
    S.signInTimer = 0;
    btn.classList.remove('waiting');
    if (!isReal()) renderAccount();
  }, SIGN_IN_WAIT);
  bridge.signIn().then(
    () => toast('Your browser has opened. Sign in there and VAND will pick it up.'),
    (err) => applyAccount({ account: null, message: String(err) }, false),
  );
}

export function applyAccount(status, quiet) {
  clearTimeout(S.signInTimer);
  S.signInTimer = 0;
  $('signIn').classList.remove('waiting');
  const st = isObj(status) ? status : {};
  const a = isObj(st.account) ? st.account : null;
  S.account = a ? {
    name: str(a.name),
    email: str(a.email),
    owned: Array.isArray(a.owned) ? a.owned.filter((id) => typeof id === 'string') : [],
    real: true,
  } : null;
  renderAccount();
  if (S.view === 'settings') showTab('settings');
  if (!quiet) {
    const msg = typeof st.message === 'string' && st.message !== '' ? st.message
      : a ? `Signed in as ${S.account.name}.` : '';
    toast(msg);
  }
  if (S.rows.length) {
    buildGrid();
    buildRack();
    paintAll();
    if (S.selected) refill();
  }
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

export function signOutPress() {
  closeMenu(false);
  // A rejected call never reached the sign-out: the application may still hold the session, so the bar
  // stays as it is and the reason is shown.
  bridge.signOut().then(
    () => applyAccount({ account: null, message: 'Signed out.' }, false),
    (err) => toast(String(err)),
  );
}
