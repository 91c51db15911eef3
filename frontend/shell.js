// The page's order of calls to the application: start and render, checks and the list state, the account,
// the views and the info sheet's opening and closing. It changes the state and asks the views to draw.

import { closeMenu, drawSignInWait, renderAccount } from './account.js';
import * as bridge from './bridge.js';
import { $, afterPaint, el, isObj, motionOK, nextFrame, str, syncBar } from './dom.js';
import { ACCOUNT_GAP, REPORTS_GAP, SIGN_IN_WAIT } from './facts.js';
import { buildGrid, enterCards, facesOf, fetchFaces, warmFaces } from './grid.js';
import { buildRack, enterUnits, scrollRackTo, setRackTransform } from './rack.js';
import { drawChecking, welcome } from './settings.js';
import { giveFocusBack, hideSheet, markSelection, noteReturn, openOn, refill, sheetOpen, turnTo } from './sheet.js';
import { drawVersion, drawView, endFade, entrance, fadeOut, fit, leavingOpacity, moveUnderline, paintAll, viewEl } from './stage.js';
import { change, gridOrder, isReal, normView, rowOf, S, signature, soonOf } from './state.js';
import { toast } from './toast.js';

// The start's three questions, for `start`. The page asks them the moment its script runs, before the
// document has been parsed, so that the application answers while the page is parsed and painted.
export function ask() {
  const cat = bridge.catalog();
  // The cards' pictures load and decode while the room is painted, before the cards are drawn.
  fetchFaces();
  cat.then((v) => warmFaces(facesOf(normView(v).rows))).catch(() => {});
  return [cat, bridge.extras().catch(() => null), askVandState()];
}

export function start(asked) {
  fit();
  moveUnderline();
  setRackTransform();

  const [cat, extras, vand] = asked;
  // The room is painted before the products are drawn into it: with the answers in before the first paint,
  // drawing them into it made the whole room appear about 150 ms later.
  afterPaint(() => {
    Promise.allSettled([cat, extras, vandState(vand)]).then(([c, e]) => {
      fit();
      if (c.status !== 'fulfilled') {
        console.error(c.reason);
        startFailed();
        return;
      }
      try {
        drawn(render(normView(c.value), e.value));
      } catch (err) {
        console.error(err);
        startFailed();
      }
    });
  });
}

// The window shows a picture of the room over the page until the room with its products is on the screen
// (its stage does not fade in under the picture; where it does, the fade must have ended: taken away
// earlier, the picture left the stage still faded, nearly black); the page says when, and the picture goes.
// Said too when the start failed, so that its sentence shows. The room's own pictures are waited for as
// well: a large picture is decoded apart and left out of the frames until it is, and the picture taken
// away before then showed the bar over a dark, empty page.
function drawn(entered) {
  const room = [$('plate'), $('wordmark')].map((img) => img.decode().catch(() => {}));
  Promise.all([entered, ...room]).then(() => afterPaint(() => window.dispatchEvent(new Event('vand:drawn'))));
}

export function startFailed() {
  change.set('halted', true);
  change.rows([]);
  closeInfo();
  $('grid').replaceChildren();
  $('grid').hidden = true;
  const sheet = $('sheet');
  sheet.replaceChildren(el('h1', 'sheet-head', 'ZEV VAND could not start. Quit it and open it again.'));
  sheet.hidden = false;
  syncBar();
  drawn();
}

function drawWelcome(v, waiting) {
  change.lastWelcome({ view: v, waiting });
  welcome(v, waiting);
}

// Draws the welcome view again after a check that brought no list, with the list state it left.
function welcomeAfterCheck(v) {
  drawWelcome({ refused: v.refused, refused_kind: v.refused_kind, notice: S.feed.notice, notice_kind: S.feed.notice_kind },
    false);
}

// The welcome view's Try again.
export function tryAgain() {
  if (!S.lastWelcome) return;
  const v = S.lastWelcome.view;
  drawWelcome(v, true);
  checkNow().then(() => {
    if (!S.rows.length) welcomeAfterCheck(v);
  });
}

export function render(v, extras) {
  const ex = isObj(extras) ? extras : {};
  change.store(isObj(ex.store) ? ex.store : {});
  change.account(isObj(ex.account) ? ex.account : null);
  renderAccount();

  if (v.refused) {
    change.rows([]);
    setFeed(v);
    $('grid').replaceChildren();
    $('grid').hidden = true;
    buildRack();
    drawWelcome(v, false);
    if (!S.firstCheck) {
      change.set('firstCheck', true);
      drawWelcome(v, true);
      checkNow().then(() => {
        if (!S.rows.length) welcomeAfterCheck(v);
      });
    }
    return;
  }

  change.rows(gridOrder(v.rows));
  setFeed(v);
  change.lastWelcome(null);
  $('sheet').hidden = true;
  buildGrid();
  buildRack();
  showTab('products');
  $('grid').hidden = false;
  nextFrame(syncBar);
  let entered;
  if (!S.entered) {
    entered = entrance(bridge.covered());
    enterCards();
    enterUnits();
  }
  change.set('entered', true);

  bridge.storePrices().then(mergeStore, () => {});
  bridge.accountState().then((st) => {
    if (isObj(st)) applyAccount(st, true);
  }, () => {});
  loadReports();
  checkNow();
  return entered;  // the entrance's end, when this drawing started it
}

export function mergeStore(reply) {
  if (!isObj(reply)) return;
  const ids = Object.keys(reply);
  if (!ids.length) return;
  for (const id of ids) {
    const item = reply[id];
    if (!isObj(item)) continue;
    const next = { ...item };
    const held = S.store[id];
    // A short tagline must not replace the longer description the page already shows.
    if (isObj(held) && str(held.description).length > str(item.description).length) {
      next.description = held.description;
    }
    change.storeItem(id, next);
  }
  buildGrid();
  if (S.selected) refill();
}

// ---------------------------------------------------------------------------
// The application's own version
// ---------------------------------------------------------------------------

// Numbers the vand_state calls, so that a reply that was overtaken by a later one is dropped instead
// of taking back what the later one showed (an update offered since).
let vandAsked = 0;
let vandShown = 0;

// Asks vand_state and takes its number now; `vandState` applies the reply once the page can show it.
export function askVandState() {
  return { n: ++vandAsked, reply: bridge.vandState() };
}

export async function vandState(asked = askVandState()) {
  const { n, reply } = asked;
  let r;
  try {
    r = await reply;
  } catch (err) {
    console.error(err);
    return;
  }
  if (!isObj(r) || n < vandShown) return;
  vandShown = n;
  change.vand(r);
  drawVersion();
}

// ---------------------------------------------------------------------------
// Checks and the list state
// ---------------------------------------------------------------------------

// The check that runs, so that an install's or a removal's read-back can wait for the rows it brings.
let running = null;

export function checkNow(button) {
  if (S.halted || S.checking) return Promise.resolve();
  change.set('checking', true);
  if (button) drawChecking(button);
  running = runCheck();
  return running;
}

// Runs a check to its end, or waits for the one that runs: a read-back then sees the rows it brings.
export function checkToEnd() {
  return S.checking && running ? running : checkNow();
}

async function runCheck() {
  try {
    const v = await bridge.refresh();
    applyFeed(v);
    await vandState();
    await refreshMine(true);
  } catch (err) {
    console.error(err);
  }
  change.set('checking', false);
  running = null;
  if (S.view === 'settings') showTab('settings');
}

export function applyFeed(raw) {
  const v = normView(raw);
  // "Held" means a list has been drawn, even an empty one: drawing the room again would switch the
  // view back to Products and send the first list's calls again on every check.
  if (v.refused && !S.entered) {
    setFeed(v);
    return;
  }
  if (!v.refused && !S.entered) {
    render(v, { store: S.store, account: S.account });
    return;
  }
  if (!v.refused) {
    const next = gridOrder(v.rows);
    if (signature(v.generated, next) !== signature(S.feed.generated, S.rows)) {
      change.rows(next);
      buildGrid();
      buildRack();
    }
  }
  setFeed(v);
  change.forgetGone();
  if (S.selected) refill();
}

export function setFeed(v) {
  change.feed(v);
  if (!S.allRunning) nextFrame(() => paintAll());
}

export async function refreshMine(force) {
  const now = Date.now();
  if (!force && now - S.accountAt < ACCOUNT_GAP) return;
  change.set('accountAt', now);
  if (!isReal()) return;
  try {
    const st = await bridge.accountState();
    if (isObj(st) && isObj(st.account)) applyAccount(st, true);
  } catch (err) {
    console.error(err);
  }
}

export async function loadReports() {
  change.set('reportsAt', Date.now());
  let next = { off: false, reports: [] };
  try {
    const r = await bridge.pluginReports();
    if (isObj(r)) {
      next = { off: r.off === true, reports: Array.isArray(r.reports) ? r.reports.filter(isObj) : [] };
    }
  } catch (err) {
    console.error(err);
  }
  change.notes(next);
  if (S.selected) refill();
}

export function onFocus() {
  // Notes and ownership only matter once there is a list to show them on.
  if (!S.entered || S.halted) return;
  if (Date.now() - S.reportsAt > REPORTS_GAP) loadReports();
  refreshMine(false);
}

// ---------------------------------------------------------------------------
// The account
// ---------------------------------------------------------------------------

export function signInPress() {
  if (S.signInTimer) return;
  drawSignInWait(true);
  // The application accepts the browser's answer for ten minutes.
  change.set('signInTimer', setTimeout(() => {
    change.set('signInTimer', 0);
    drawSignInWait(false);
    if (!isReal()) renderAccount();
  }, SIGN_IN_WAIT));
  bridge.signIn().then(
    // The answer comes once the browser has started, and a quick browser may have finished the sign-in
    // by then: the account's own words stand.
    () => { if (S.signInTimer) toast('Your browser has opened. Sign in there and VAND will pick it up.'); },
    (err) => applyAccount({ account: null, message: String(err) }, false),
  );
}

export function applyAccount(status, quiet) {
  clearTimeout(S.signInTimer);
  change.set('signInTimer', 0);
  drawSignInWait(false);
  const st = isObj(status) ? status : {};
  const a = isObj(st.account) ? st.account : null;
  change.account(a ? {
    name: str(a.name),
    email: str(a.email),
    owned: Array.isArray(a.owned) ? a.owned.filter((id) => typeof id === 'string') : [],
    real: true,
  } : null);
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

export function signOutPress() {
  closeMenu(false);
  // A rejected call never reached the sign-out: the application may still hold the session, so the bar
  // stays as it is and the reason is shown.
  bridge.signOut().then(
    () => applyAccount({ account: null, message: 'Signed out.' }, false),
    (err) => toast(String(err)),
  );
}

// ---------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------

export function showTab(name) {
  const changed = name !== S.view;
  change.view(name);
  if (name !== 'products') closeInfo();
  drawView(name, changed);
}

// Switching views cross-fades so that no frame shows the bare wall.
export function tab(name) {
  endFade();
  const old = viewEl(S.view);
  const can = name !== S.view && S.entered && motionOK() && !old.hidden && old !== viewEl(name);
  if (!can) {
    showTab(name);
    return;
  }
  const from = leavingOpacity(old);
  showTab(name);
  fadeOut(old, from);
}

// ---------------------------------------------------------------------------
// The info sheet
// ---------------------------------------------------------------------------

// Opens the sheet on a product or a coming-soon product, or turns the open sheet to it. The origin is
// the clicked card's picture area or unit, the flight's start.
export function select(id, origin) {
  noteReturn(origin);
  const row = rowOf(id) || soonOf(id);
  if (!row) {
    closeInfo();
    return;
  }
  const open = sheetOpen();
  if (open && S.selected === id) return;
  change.selected(id);
  markSelection();
  scrollRackTo(id);
  if (open) turnTo(row);
  else openOn(row, origin);
}

export function closeInfo() {
  giveFocusBack();
  const id = S.selected;
  change.selected(null);
  markSelection();
  hideSheet(id);
}
