'use strict';

// ---------------------------------------------------------------------------
// Fixed facts of the stage and the products
// ---------------------------------------------------------------------------

const STAGE_W = 1376;
const STAGE_H = 768;
const RACK_W = 446;
const RACK_H = 566;
const SLOT = 82;

const GRID_ORDER = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep',
  'zev-ganto', 'zev-tandel', 'fosk'];
const RACK_ORDER = ['pul2', 'yurk', 'mapo', 'kelvo2', 'jorp2', 'sarn-ul', 'wembo2', 'vep',
  'zev-tandel', 'zev-ganto', 'fosk'];
const FACES = new Set(['mapo', 'kelvo2', 'jorp2', 'pul2', 'sarn-ul', 'wembo2', 'yurk', 'vep',
  'zev-ganto', 'fosk', 'zev-tandel', 'hurvo', 'tobra', 'ibu']);
const SOON = [
  { id: 'fosk', name: 'FOSK', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in on its way to your rack.' },
  { id: 'hurvo', name: 'HURVO', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in, still on the workbench.' },
  { id: 'tobra', name: 'TOBRA', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in, in testing now.' },
  { id: 'ibu', name: 'IBU', kind: 'app', line: 'A ZEV AUDIO app for Mac, coming soon.' },
].map((s) => ({ ...s, soon: true, formats: [], overall: 'soon', version: '', note: '', manual: false }));

// The cabinet opening on the room picture, in stage points: top-left,
// top-right, bottom-right, bottom-left.
const OPENING = [[793, 109.5], [1236.5, 85.5], [1223, 665.5], [782, 631.5]];
const FLAT = [[0, 0], [RACK_W, 0], [RACK_W, RACK_H], [0, RACK_H]];

const FAST = 'cubic-bezier(.16, 1, .3, 1)';
const EVEN = 'cubic-bezier(.65, 0, .35, 1)';

const ACCOUNT_GAP = 60000;
const REPORTS_GAP = 20000;
const SIGN_IN_WAIT = 600000;
const TOAST_IN = 300;
const TOAST_SHOWN = 4200;
const TOAST_OUT = 260;
const FADE_LIMIT = 400;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

const str = (v) => (typeof v === 'string' ? v : '');
const strOrNull = (v) => (typeof v === 'string' && v !== '' ? v : null);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function motionOK() {
  return !matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function animate(node, frames, opts) {
  if (!node || !motionOK() || typeof node.animate !== 'function') return null;
  return node.animate(frames, opts);
}

function nextFrame(fn) {
  requestAnimationFrame(() => fn());
}

// ---------------------------------------------------------------------------
// The bridge
// ---------------------------------------------------------------------------

function bridge() {
  return globalThis.__VAND__;
}

// Every call goes through here so that a missing bridge or a bridge that
// throws instead of rejecting still ends in a rejected promise.
function invoke(cmd, args) {
  try {
    const b = bridge();
    return Promise.resolve(args === undefined ? b.invoke(cmd) : b.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

function listen(name, handler) {
  try {
    const r = bridge().listen(name, (event) => {
      try {
        handler(event && event.payload);
      } catch (err) {
        console.error(err);
      }
    });
    if (r && typeof r.catch === 'function') r.catch((err) => console.error(err));
  } catch (err) {
    console.error(err);
  }
}

// ---------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------

let rows = [];
let store = {};
let account = null;
let feed = {
  source: '', checked: null, stale: false, can_install: false, notice: null, notice_kind: null, generated: '',
};
let notes = { off: false, reports: [] };
let vand = null;
let ownUpdate = null;
let dl = {};
let selected = null;
let view = 'products';

let checking = false;
let allRunning = false;
let firstCheck = false;
let entered = false;
let signInTimer = 0;
let halted = false;

let reportsAt = 0;
let accountAt = 0;

// The welcome view last drawn, and the view that is still fading out.
let lastWelcome = null;
let fading = null;

// ---------------------------------------------------------------------------
// Catalogue views and rows as the page holds them
// ---------------------------------------------------------------------------

function normFormat(f) {
  return {
    format: str(f.format),
    name: str(f.name),
    installed: typeof f.installed === 'string' ? f.installed : null,
    installed_at: Number.isFinite(f.installed_at) ? f.installed_at : null,
  };
}

function normRow(r) {
  return {
    id: r.id,
    name: str(r.name) || r.id,
    version: str(r.version),
    released: strOrNull(r.released),
    note: str(r.note),
    access: str(r.access),
    overall: str(r.overall),
    manual: r.manual === true,
    formats: Array.isArray(r.formats) ? r.formats.filter(isObj).map(normFormat) : [],
  };
}

function normView(v) {
  if (!isObj(v)) throw new Error('The product list reply is not an object.');
  const refused = v.refused === null || v.refused === undefined || v.refused === false ? null : String(v.refused);
  // A list without its rows must not wipe the rows on screen.
  if (!refused && !Array.isArray(v.rows)) throw new Error('The product list reply has no rows.');
  const seen = new Set();
  const list = Array.isArray(v.rows) ? v.rows : [];
  const out = [];
  for (const r of list) {
    if (!isObj(r) || typeof r.id !== 'string' || r.id === '' || seen.has(r.id)) continue;
    seen.add(r.id);
    out.push(normRow(r));
  }
  return {
    source: str(v.source),
    checked: strOrNull(v.checked),
    stale: v.stale === true,
    can_install: v.can_install === true,
    notice: strOrNull(v.notice),
    notice_kind: strOrNull(v.notice_kind),
    generated: str(v.generated),
    refused,
    refused_kind: strOrNull(v.refused_kind),
    rows: out,
  };
}

function gridOrder(list) {
  const key = (id) => {
    const i = GRID_ORDER.indexOf(id);
    return i < 0 ? 98 : i;
  };
  return list.slice().sort((a, b) => key(a.id) - key(b.id));
}

function signature(generated, list) {
  return generated + '|' + list.map((r) =>
    [r.id, r.version, r.overall, r.formats.map((f) => f.installed ?? '-').join(',')].join('/')).join(',');
}

function rowOf(id) {
  return rows.find((r) => r.id === id) || null;
}

function soonOf(id) {
  return SOON.find((s) => s.id === id) || null;
}

function isReal() {
  return account !== null && account.real === true;
}

function owns(id) {
  return account !== null && Array.isArray(account.owned) && account.owned.includes(id);
}

function isInstalled(row) {
  return row.formats.some((f) => f.installed !== null);
}

function usdOf(id) {
  const item = store[id];
  if (!isObj(item)) return null;
  return typeof item.usd === 'number' && Number.isFinite(item.usd) && item.usd >= 0 ? item.usd : null;
}

function priceText(n) {
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}

// ---------------------------------------------------------------------------
// Start and render
// ---------------------------------------------------------------------------

function start() {
  fit();
  moveUnderline();
  setRackTransform();
  listen('download', onDownload);
  listen('vand-download', onVandDownload);
  listen('account', (payload) => applyAccount(payload, false));

  const cat = invoke('catalog');
  const extras = invoke('extras').catch(() => null);
  Promise.allSettled([cat, extras, vandState()]).then(([c, e]) => {
    fit();
    if (c.status !== 'fulfilled') {
      console.error(c.reason);
      startFailed();
      return;
    }
    try {
      render(normView(c.value), e.value);
    } catch (err) {
      console.error(err);
      startFailed();
    }
  });
}

function startFailed() {
  halted = true;
  rows = [];
  closeInfo();
  $('grid').replaceChildren();
  $('grid').hidden = true;
  const sheet = $('sheet');
  sheet.replaceChildren(el('h1', 'sheet-head', 'ZEV VAND could not start. Quit it and open it again.'));
  sheet.hidden = false;
  syncBar();
}

function render(v, extras) {
  const ex = isObj(extras) ? extras : {};
  store = isObj(ex.store) ? { ...ex.store } : {};
  account = isObj(ex.account) ? ex.account : null;
  renderAccount();

  if (v.refused) {
    rows = [];
    setFeed(v);
    $('grid').replaceChildren();
    $('grid').hidden = true;
    buildRack();
    welcome(v, false);
    if (!firstCheck) {
      firstCheck = true;
      welcome(v, true);
      checkNow().then(() => {
        if (!rows.length) welcomeAfterCheck(v);
      });
    }
    return;
  }

  rows = gridOrder(v.rows);
  setFeed(v);
  lastWelcome = null;
  $('sheet').hidden = true;
  buildGrid();
  buildRack();
  showTab('products');
  $('grid').hidden = false;
  nextFrame(syncBar);
  if (!entered) entrance();
  entered = true;

  invoke('store_prices').then(mergeStore, () => {});
  invoke('account_state').then((st) => {
    if (isObj(st)) applyAccount(st, true);
  }, () => {});
  loadReports();
  checkNow();
}

function mergeStore(reply) {
  if (!isObj(reply)) return;
  const ids = Object.keys(reply);
  if (!ids.length) return;
  for (const id of ids) {
    const item = reply[id];
    if (!isObj(item)) continue;
    const next = { ...item };
    const held = store[id];
    // A short tagline must not replace the longer description the page already shows.
    if (isObj(held) && str(held.description).length > str(item.description).length) {
      next.description = held.description;
    }
    store[id] = next;
  }
  buildGrid();
  if (selected) refill();
}

// ---------------------------------------------------------------------------
// Checks and the list state
// ---------------------------------------------------------------------------

async function checkNow(button) {
  if (checking || halted) return;
  checking = true;
  if (button) {
    button.disabled = true;
    button.textContent = 'Checking';
  }
  try {
    const v = await invoke('refresh');
    applyFeed(v);
    await vandState();
    await refreshMine(true);
  } catch (err) {
    console.error(err);
  }
  checking = false;
  if (view === 'settings') showTab('settings');
}

function applyFeed(raw) {
  const v = normView(raw);
  // "Held" means a list has been drawn, even an empty one: drawing the room again would switch the
  // view back to Products and send the first list's calls again on every check.
  if (v.refused && !entered) {
    setFeed(v);
    return;
  }
  if (!v.refused && !entered) {
    render(v, { store, account });
    return;
  }
  if (!v.refused) {
    const next = gridOrder(v.rows);
    if (signature(v.generated, next) !== signature(feed.generated, rows)) {
      rows = next;
      buildGrid();
      buildRack();
    }
  }
  setFeed(v);
  if (selected) refill();
}

function setFeed(v) {
  feed = {
    source: v.source,
    checked: v.checked,
    stale: v.stale,
    can_install: v.can_install,
    notice: v.notice,
    notice_kind: v.notice_kind,
    generated: v.generated,
  };
  if (!allRunning) nextFrame(() => paintAll());
}

async function refreshMine(force) {
  const now = Date.now();
  if (!force && now - accountAt < ACCOUNT_GAP) return;
  accountAt = now;
  if (!isReal()) return;
  try {
    const st = await invoke('account_state');
    if (isObj(st) && isObj(st.account)) applyAccount(st, true);
  } catch (err) {
    console.error(err);
  }
}

async function loadReports() {
  reportsAt = Date.now();
  let next = { off: false, reports: [] };
  try {
    const r = await invoke('plugin_reports');
    if (isObj(r)) {
      next = { off: r.off === true, reports: Array.isArray(r.reports) ? r.reports.filter(isObj) : [] };
    }
  } catch (err) {
    console.error(err);
  }
  notes = next;
  if (selected) refill();
}

function onFocus() {
  // Notes and ownership only matter once there is a list to show them on.
  if (!entered || halted) return;
  if (Date.now() - reportsAt > REPORTS_GAP) loadReports();
  refreshMine(false);
}

// ---------------------------------------------------------------------------
// Toast
// ---------------------------------------------------------------------------

let toastTimer = 0;
let toastOutTimer = 0;
let toastAnim = null;

function toast(text) {
  const box = $('toast');
  clearTimeout(toastTimer);
  clearTimeout(toastOutTimer);
  toastTimer = 0;
  toastOutTimer = 0;
  if (toastAnim) toastAnim.cancel();
  toastAnim = null;
  if (!text) {
    box.hidden = true;
    return;
  }
  box.textContent = String(text);
  box.hidden = false;
  toastAnim = animate(box, [
    { opacity: 0, transform: 'translateY(8px)' },
    { opacity: 1, transform: 'none' },
  ], { duration: TOAST_IN, easing: FAST });
  toastTimer = setTimeout(() => {
    toastTimer = 0;
    toastAnim = animate(box, [{ opacity: 1 }, { opacity: 0 }], { duration: TOAST_OUT, fill: 'forwards' });
    toastOutTimer = setTimeout(() => {
      toastOutTimer = 0;
      if (toastAnim) toastAnim.cancel();
      toastAnim = null;
      box.hidden = true;
    }, TOAST_OUT);
  }, TOAST_SHOWN);
}

// ---------------------------------------------------------------------------
// Stage
// ---------------------------------------------------------------------------

function fit() {
  const root = document.documentElement;
  let w = root.clientWidth;
  let h = root.clientHeight;
  if (!w || !h) {
    w = window.innerWidth;
    h = window.innerHeight;
  }
  if (!w || !h) {
    nextFrame(fit);
    return;
  }
  const s = Math.min(w / STAGE_W, h / STAGE_H);
  const x = (w - STAGE_W * s) / 2;
  const y = (h - STAGE_H * s) / 2;
  $('stage').style.transform = `translate(${x}px, ${y}px) scale(${s})`;
}

// Numbers the vand_state calls, so that a reply that was overtaken by a later one is dropped instead
// of taking back what the later one showed (an update offered since).
let vandAsked = 0;
let vandShown = 0;

async function vandState() {
  const n = ++vandAsked;
  let r;
  try {
    r = await invoke('vand_state');
  } catch (err) {
    console.error(err);
    return;
  }
  if (!isObj(r) || n < vandShown) return;
  vandShown = n;
  vand = r;
  const offer = isObj(r.update) && typeof r.update.version === 'string' ? r.update : null;
  const label = $('version');
  if (typeof r.version === 'string' && r.version !== '') {
    label.textContent = offer ? `${r.version}, update ready` : r.version;
    label.title = offer ? `ZEV VAND ${offer.version} is ready. Open Settings to update.` : `ZEV VAND ${r.version}`;
    label.classList.toggle('update', offer !== null);
  }
  const tabEl = $('tabSettings');
  tabEl.classList.toggle('dot', offer !== null);
  tabEl.title = offer ? 'ZEV VAND update ready' : '';
}

// ---------------------------------------------------------------------------
// Account
// ---------------------------------------------------------------------------

function initialOf(name) {
  const first = Array.from(str(name).trim())[0];
  return first ? first.toUpperCase() : '?';
}

function renderAccount() {
  const box = $('acct');
  const real = isReal();
  box.classList.toggle('in', real);
  if (real) {
    box.tabIndex = 0;
    box.setAttribute('role', 'button');
    box.setAttribute('aria-haspopup', 'menu');
    box.setAttribute('aria-expanded', 'false');
    box.setAttribute('aria-label', `Your account, ${str(account.name)}`);
  } else {
    box.removeAttribute('tabindex');
    for (const a of ['role', 'aria-haspopup', 'aria-expanded', 'aria-label']) box.removeAttribute(a);
  }
  const btn = $('signIn');
  btn.hidden = false;
  closeMenu(false);
  if (real) {
    $('acctName').textContent = str(account.name);
    $('initial').textContent = initialOf(account.name);
    btn.hidden = true;
    $('menuName').textContent = str(account.name);
    $('menuEmail').textContent = str(account.email);
  } else {
    $('acctName').textContent = 'Not signed in';
    $('initial').textContent = '';
    btn.textContent = signInTimer ? 'Waiting' : 'Sign in';
    $('menuName').textContent = '';
    $('menuEmail').textContent = '';
  }
}

function signInPress() {
  if (signInTimer) return;
  const btn = $('signIn');
  btn.classList.add('waiting');
  btn.textContent = 'Waiting';
  // The application accepts the browser's answer for ten minutes.
  signInTimer = setTimeout(() => {
    signInTimer = 0;
    btn.classList.remove('waiting');
    if (!isReal()) renderAccount();
  }, SIGN_IN_WAIT);
  invoke('sign_in').then(
    () => toast('Your browser has opened. Sign in there and VAND will pick it up.'),
    (err) => applyAccount({ account: null, message: String(err) }, false),
  );
}

function applyAccount(status, quiet) {
  clearTimeout(signInTimer);
  signInTimer = 0;
  $('signIn').classList.remove('waiting');
  const st = isObj(status) ? status : {};
  const a = isObj(st.account) ? st.account : null;
  account = a ? {
    name: str(a.name),
    email: str(a.email),
    owned: Array.isArray(a.owned) ? a.owned.filter((id) => typeof id === 'string') : [],
    real: true,
  } : null;
  renderAccount();
  if (view === 'settings') showTab('settings');
  if (!quiet) {
    const msg = typeof st.message === 'string' && st.message !== '' ? st.message
      : a ? `Signed in as ${account.name}.` : '';
    toast(msg);
  }
  if (rows.length) {
    buildGrid();
    buildRack();
    paintAll();
    if (selected) refill();
  }
}

function menuOpen() {
  return !$('menu').hidden;
}

function openMenu() {
  $('menu').hidden = false;
  $('acct').setAttribute('aria-expanded', 'true');
  $('signOut').focus();
}

function closeMenu(giveFocus) {
  $('menu').hidden = true;
  if (isReal()) $('acct').setAttribute('aria-expanded', 'false');
  if (giveFocus) $('acct').focus();
}

function toggleMenu() {
  if (!isReal()) return;
  if (menuOpen()) closeMenu(false);
  else openMenu();
}

function signOutPress() {
  closeMenu(false);
  // A rejected call never reached the sign-out: the application may still hold the session, so the bar
  // stays as it is and the reason is shown.
  invoke('sign_out').then(
    () => applyAccount({ account: null, message: 'Signed out.' }, false),
    (err) => toast(String(err)),
  );
}

// ---------------------------------------------------------------------------
// Views: Products and Settings
// ---------------------------------------------------------------------------

function viewEl(name) {
  if (name === 'settings') return $('sheet');
  return rows.length ? $('grid') : $('sheet');
}

function moveUnderline() {
  const t = $(view === 'settings' ? 'tabSettings' : 'tabProducts');
  const u = $('underline');
  // offsetLeft and offsetWidth are whole pixels; the tabs sit on half points.
  const scale = $('stage').getBoundingClientRect().width / STAGE_W;
  const width = scale > 0 ? t.getBoundingClientRect().width / scale : t.offsetWidth;
  u.style.left = `${parseFloat(getComputedStyle(t).left) - 0.5}px`;
  u.style.width = `${width + 1}px`;
  for (const b of document.querySelectorAll('.tab')) {
    const on = b === t;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
}

function showTab(name) {
  const changed = name !== view;
  view = name;
  moveUnderline();
  $('grid').hidden = name !== 'products' || !rows.length;
  if (name !== 'products') closeInfo();
  if (name === 'settings') {
    drawSettings();
    $('sheet').hidden = false;
  } else if (!rows.length && lastWelcome && !halted) {
    // Without a list the welcome view is the only way forward: keep it.
    welcome(lastWelcome.view, lastWelcome.waiting);
  } else if (!halted) {
    $('sheet').hidden = true;
  }
  if (changed) {
    if (entered) {
      animate(viewEl(name), [
        { opacity: 0, transform: 'translateY(4px)' },
        { opacity: 1, transform: 'none' },
      ], { duration: 220, easing: FAST });
    }
    $('scroller').scrollTop = 0;
  }
  syncBar();
}

function endFade() {
  if (!fading) return;
  const f = fading;
  fading = null;
  clearTimeout(f.timer);
  if (f.anim) f.anim.cancel();
  f.node.classList.remove('leaving');
  if (f.node !== viewEl(view)) f.node.hidden = true;
  // The leaving view counted in the pane's height until now.
  syncBar();
}

// Switching views cross-fades so that no frame shows the bare wall.
function tab(name) {
  endFade();
  const old = viewEl(view);
  const can = name !== view && entered && motionOK() && !old.hidden && old !== viewEl(name);
  if (!can) {
    showTab(name);
    return;
  }
  const from = parseFloat(getComputedStyle(old).opacity) || 0;
  for (const a of old.getAnimations()) a.cancel();
  showTab(name);
  old.hidden = false;
  old.classList.add('leaving');
  const f = { node: old, anim: null, timer: 0 };
  fading = f;
  f.anim = old.animate([{ opacity: from }, { opacity: 0 }],
    { duration: 160, delay: 90, easing: 'ease-out', fill: 'forwards' });
  f.anim.onfinish = () => {
    if (fading === f) endFade();
  };
  f.timer = setTimeout(() => {
    if (fading === f) endFade();
  }, FADE_LIMIT);
}

function syncBar() {
  const sc = $('scroller');
  const thumb = $('thumb');
  const ch = sc.scrollHeight;
  const vh = sc.clientHeight;
  if (ch <= vh + 0.5) {
    thumb.hidden = true;
    return;
  }
  const th = Math.max(40, 590 * vh / ch);
  const top = sc.scrollTop / (ch - vh) * (590 - th);
  thumb.hidden = false;
  thumb.style.height = `${th}px`;
  thumb.style.transform = `translateY(${top}px)`;
}

// The entrance runs on the document timeline from one start. Cards and units
// that are rebuilt while it runs (the store prices and the account arrive
// moments after the first list) join it in step instead of popping in.
let entranceAt = null;

function enterWith(node, frames, delay, duration) {
  if (entranceAt === null) return;
  const now = document.timeline.currentTime;
  if (now === null || now - entranceAt > delay + duration) return;
  const a = animate(node, frames, { duration, delay, easing: FAST, fill: 'backwards' });
  if (a) a.startTime = entranceAt;
}

function enterCards(cells) {
  const all = [...$('grid').querySelectorAll('.cell')];
  for (const c of cells || all) {
    enterWith(c, [
      { opacity: 0, transform: 'translateY(16px) scale(.985)' },
      { opacity: 1, transform: 'none' },
    ], 140 + 55 * all.indexOf(c), 640);
  }
}

function enterUnits(units) {
  const all = [...$('column').querySelectorAll('.unit')];
  for (const u of units || all) {
    enterWith(u, [
      { opacity: 0, transform: 'translateX(-26px) scale(1.04)', filter: 'brightness(1.6)' },
      { opacity: 1, transform: 'none', filter: 'brightness(1)' },
    ], 260 + 90 * all.indexOf(u), 720);
  }
}

// Puts exactly `nodes` into `parent` in this order, touching only what differs, so that a redraw that
// changes nothing leaves the page as it was and kept pictures are never loaded or decoded again.
function place(parent, nodes) {
  const want = new Set(nodes);
  for (const c of [...parent.children]) if (!want.has(c)) c.remove();
  let at = parent.firstElementChild;
  for (const n of nodes) {
    if (n === at) {
      at = at.nextElementSibling;
      continue;
    }
    parent.insertBefore(n, at);
  }
}

function entrance() {
  if (!motionOK() || document.timeline.currentTime === null) return;
  entranceAt = document.timeline.currentTime;
  animate($('stage'), [{ opacity: 0 }, { opacity: 1 }], { duration: 420, easing: EVEN });
  enterCards();
  enterUnits();
  enterWith($('acctHit'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 300, 500);
  enterWith($('signIn'), [{ opacity: 0, transform: 'translateY(-4px)' }, { opacity: 1, transform: 'none' }], 370, 500);
}

// ---------------------------------------------------------------------------
// Product grid
// ---------------------------------------------------------------------------

function gridRows() {
  const out = rows.slice();
  if (rows.length) {
    for (const s of SOON) if (!rowOf(s.id)) out.push(s);
  }
  return out;
}

// Everything a card shows, so that a card whose look is unchanged is kept as it is.
function cardLook(row) {
  if (row.soon) return JSON.stringify(['soon', row.id, row.name, row.kind]);
  const usd = usdOf(row.id);
  const item = store[row.id];
  return JSON.stringify([row.id, row.name, row.access, row.overall === 'update_available', owns(row.id), usd,
    isObj(item) && item.purchasable === true]);
}

let cardsById = new Map();

function gridCards() {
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

function buildGrid() {
  const g = $('grid');
  const { cells, fresh } = gridCards();
  place(g, cells);
  if (view === 'products' && rows.length) g.hidden = false;
  enterCards(fresh);
  nextFrame(syncBar);
}

function picture(id, name, alt, cls, old) {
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
  const img = el('img');
  img.alt = alt;
  img.draggable = false;
  img.decoding = 'async';
  img.addEventListener('error', fallback, { once: true });
  img.src = `img/face-${id}.jpg`;
  box.append(img);
  return box;
}

function card(row, old) {
  const cell = el('div', 'cell');
  const b = el('button', 'card');
  b.type = 'button';
  b.dataset.id = row.id;
  if (row.id === selected) cell.classList.add('sel');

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
  b.addEventListener('click', () => select(row.id, b.querySelector('.pic')));
  tilt(cell);
  return cell;
}

function priceChip(row, usd) {
  const text = '$' + priceText(usd);
  const item = store[row.id];
  if (!(isObj(item) && item.purchasable === true)) return el('span', 'chip', text);
  const chip = el('button', 'chip buy', text);
  chip.type = 'button';
  chip.setAttribute('role', 'link');
  chip.title = `Buy ${row.name}`;
  chip.addEventListener('pointerenter', () => { chip.textContent = 'Buy'; });
  chip.addEventListener('pointerleave', () => { chip.textContent = text; });
  chip.addEventListener('click', (ev) => {
    ev.stopPropagation();
    invoke('open_store', { id: row.id, kind: 'buy' }).catch((err) => toast(String(err)));
  });
  return chip;
}

function tilt(cell) {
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

// ---------------------------------------------------------------------------
// Rack
// ---------------------------------------------------------------------------

function adjugate(m) {
  return [
    m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
    m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
    m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
  ];
}

function mul3(a, b) {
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
function basisOf(p) {
  const m = [p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1], 1, 1, 1];
  const a = adjugate(m);
  const v = [p[3][0], p[3][1], 1];
  const c = [0, 1, 2].map((i) => a[i * 3] * v[0] + a[i * 3 + 1] * v[1] + a[i * 3 + 2] * v[2]);
  return mul3(m, [c[0], 0, 0, 0, c[1], 0, 0, 0, c[2]]);
}

function homography(from, to) {
  const h = mul3(basisOf(to), adjugate(basisOf(from)));
  return h.map((x) => x / h[8]);
}

function setRackTransform() {
  const h = homography(FLAT, OPENING);
  $('rack').style.transform =
    `matrix3d(${h[0]}, ${h[3]}, 0, ${h[6]}, ${h[1]}, ${h[4]}, 0, ${h[7]}, 0, 0, 1, 0, ${h[2]}, ${h[5]}, 0, ${h[8]})`;
}

function rackSrc(id, top, height) {
  const tops = [3, (RACK_H - height) / 2, RACK_H - height];
  let best = 0;
  for (let i = 1; i < 3; i++) {
    if (Math.abs(tops[i] - top) < Math.abs(tops[best] - top)) best = i;
  }
  return `img/rack/${id}-${'tmb'[best]}.jpg`;
}

let rackUnits = [];
let rackSlots = [];
let rackTop = 0;
let rackPos = 0;
let rackTarget = 0;
let rackLoop = false;
let topLine = null;
let firstSlotLine = null;

function rackRows() {
  const out = [];
  for (const id of RACK_ORDER) {
    const r = rowOf(id);
    if (!r || r.overall === 'not_installed') continue;
    if (isReal() && !owns(id)) continue;
    out.push(r);
  }
  return out;
}

function lightLayer() {
  return el('div', 'light');
}

function progLine() {
  return el('div', 'prog');
}

// Setters that leave an attribute alone when it already holds the value, so that a kept unit, slot or
// picture is not touched at all.
function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

function setTop(node, top, height) {
  if (node.style.top !== `${top}px`) node.style.top = `${top}px`;
  if (height !== undefined && node.style.height !== `${height}px`) node.style.height = `${height}px`;
}

function shot() {
  const img = el('img', 'shot');
  img.alt = '';
  img.draggable = false;
  return img;
}

function newUnit(id) {
  const b = el('button', 'unit');
  b.type = 'button';
  b.dataset.id = id;
  const img = shot();
  const light = lightLayer();
  const line = progLine();
  b.append(img, light, line);
  b.addEventListener('click', () => select(id, b));
  return { id, top: 0, height: 0, node: b, img, light, line, lamp: null };
}

function drawUnit(u, r, top, height) {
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

function newSlot() {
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
function buildRack() {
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
    u.node.classList.toggle('sel', r.id === selected);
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
  $('rack').classList.toggle('has-sel', selected !== null && rackUnits.some((u) => u.id === selected));

  // Which line a product's progress runs along may have moved with the units: lines are drawn again from
  // the download states rather than all switched off.
  for (const line of col.querySelectorAll('.prog')) {
    line.classList.remove('on', 'checking');
  }
  for (const id of Object.keys(dl)) paintProg(id);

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

function rackRange() {
  return Math.max(0, rackTop - RACK_H);
}

function clampRack(y) {
  return Math.min(rackRange(), Math.max(0, y));
}

function setStyle(node, name, value) {
  if (node.style[name] !== value) node.style[name] = value;
}

function paintRack() {
  setStyle($('column'), 'transform', `translateY(${-rackPos}px)`);
  for (const u of rackUnits) setStyle(u.light, 'top', `${rackPos - u.top}px`);
  for (const s of rackSlots) setStyle(s.light, 'top', `${rackPos - s.top}px`);
}

function rackFrame() {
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

function setRackY(target) {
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

function scrollRackTo(id) {
  const u = rackUnits.find((x) => x.id === id);
  if (!u) return;
  if (u.top < rackTarget || u.top + u.height > rackTarget + RACK_H) setRackY(u.top - 12);
}

// The line a product's progress runs along: its own unit, else the seam
// under which it will land.
function lineFor(id) {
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

function paintProg(id) {
  const d = dl[id];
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

function rackIn(id, fresh) {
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

function rackOut(id) {
  const u = rackUnits.find((x) => x.id === id);
  if (!u) return Promise.resolve();
  const a = animate(u.node, [
    { opacity: 1, transform: 'none' },
    { opacity: 0, transform: 'translateX(-52px) scale(1.06)' },
  ], { duration: 480, easing: EVEN, fill: 'forwards' });
  if (!a) return Promise.resolve();
  return a.finished.then(() => {}, () => {});
}

// ---------------------------------------------------------------------------
// Info sheet
// ---------------------------------------------------------------------------

let returnFocus = null;

function select(id, origin) {
  if (!returnFocus) returnFocus = document.activeElement !== document.body ? document.activeElement : origin;
  const row = rowOf(id) || soonOf(id);
  if (!row) {
    closeInfo();
    return;
  }
  const sheet = $('info');
  if (!sheet.hidden && selected === id) return;
  selected = id;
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

function markSelection() {
  for (const b of document.querySelectorAll('#grid .card')) {
    b.parentElement.classList.toggle('sel', b.dataset.id === selected);
  }
  for (const u of rackUnits) u.node.classList.toggle('sel', u.id === selected);
  $('rack').classList.toggle('has-sel', selected !== null && rackUnits.some((u) => u.id === selected));
}

function closeInfo() {
  if (returnFocus && document.contains(returnFocus)) returnFocus.focus({ preventScroll: true });
  returnFocus = null;
  selected = null;
  markSelection();
  const sheet = $('info');
  if (sheet.hidden) return;
  sheet.hidden = true;
}

function refill() {
  const row = rowOf(selected) || soonOf(selected);
  if (row) fill(row);
}

function fill(row) {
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
  const item = store[row.id];
  $('infoDesc').textContent = isObj(item) ? str(item.description) : '';
  $('notesHead').textContent = `What's new in ${row.version}`;
  $('notesText').textContent = row.note;
  showDl(row.id);
}

// ---------------------------------------------------------------------------
// Settings and welcome
// ---------------------------------------------------------------------------

function sheetRow(title, lines, control) {
  const r = el('div', 'srow');
  const text = el('div', 'stext');
  text.append(el('div', 'stitle', title));
  for (const l of lines) {
    if (!l) continue;
    const line = el('div', 'sline', typeof l === 'string' ? l : l.text);
    if (typeof l !== 'string' && l.warn) line.classList.add('warn');
    text.append(line);
  }
  r.append(text);
  if (control) r.append(control);
  return r;
}

function sheetButton(text) {
  const b = el('button', 'sbtn', text);
  b.type = 'button';
  return b;
}

function shortDate(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' }).format(d);
}

function listLine() {
  let what = feed.source ? `product info from ${shortDate(feed.generated)}` : 'no product info yet';
  if (feed.source && feed.stale) what += ', out of date';
  const when = feed.checked ? `Last checked ${shortDate(feed.checked)}.` : 'Not checked yet.';
  return what.charAt(0).toUpperCase() + what.slice(1) + '. ' + when;
}

function drawSettings() {
  if (halted) return;
  const sheet = $('sheet');
  const check = sheetButton(checking ? 'Checking' : 'Check now');
  check.disabled = checking;
  check.addEventListener('click', () => checkNow(check));
  const parts = [el('h1', 'sheet-head', 'Settings')];
  parts.push(sheetRow('Latest versions', [listLine(), feed.notice ? { text: feed.notice, warn: true } : null], check));
  const version = isObj(vand) && typeof vand.version === 'string' ? `Version ${vand.version}.` : null;
  parts.push(sheetRow('ZEV VAND', [version]));
  sheet.replaceChildren(...parts);
}

function welcome(v, waiting) {
  lastWelcome = { view: v, waiting };
  if (view === 'settings' || halted) return;
  const sheet = $('sheet');
  const first = v.refused_kind === 'first_run' || v.notice_kind === 'offline';
  const parts = [el('h1', 'sheet-head', first ? 'Welcome to ZEV VAND' : 'VAND could not load your products')];
  const body = el('div', 'welcome');
  if (waiting) {
    const p = el('p', 'wait');
    p.append(el('span', 'spinner'), document.createTextNode('Getting your products'));
    body.append(p);
  } else {
    let text;
    if (v.notice_kind === 'offline') {
      text = 'Connect to the internet so VAND can get your ZEV AUDIO products. It only needs to do this once.';
    } else if (v.notice) text = v.notice;
    else if (v.refused_kind === 'first_run') text = 'VAND has not got your products yet.';
    else text = str(v.refused);
    body.append(el('p', null, text));
    const again = sheetButton('Try again');
    again.addEventListener('click', () => {
      welcome(v, true);
      checkNow().then(() => {
        if (!rows.length) welcomeAfterCheck(v);
      });
    });
    body.append(again);
  }
  parts.push(body);
  sheet.replaceChildren(...parts);
  sheet.hidden = false;
  nextFrame(syncBar);
}

function welcomeAfterCheck(v) {
  welcome({ refused: v.refused, refused_kind: v.refused_kind, notice: feed.notice, notice_kind: feed.notice_kind },
    false);
}

// ---------------------------------------------------------------------------
// Product actions
// ---------------------------------------------------------------------------

function quietLine() {
  if (feed.notice_kind === 'offline') return 'Connect to the internet to install or update.';
  if (feed.stale) return "VAND's product info is out of date. Connect to the internet to install or update.";
  return feed.notice || '';
}

function showDl(id) {
  if (!dl[id]) return;
}

function dueIds() {
  return rows.filter((r) => (r.access === 'public' || (isReal() && owns(r.id))) &&
    (r.overall === 'update_available' || (isReal() && owns(r.id) && r.overall === 'not_installed')))
    .map((r) => r.id);
}

function paintAll(text, pct) {
  const b = $('installAll');
  b.hidden = !rows.length;
  if (!rows.length) return;
  const fill = $('installAllFill');
  b.classList.toggle('filling', typeof pct === 'number');
  if (typeof pct === 'number') fill.style.width = `${Math.min(100, Math.max(0, pct))}%`;
  if (typeof text === 'string') {
    $('installAllText').textContent = text;
    b.disabled = true;
    return;
  }
  const due = dueIds();
  const upd = due.some((id) => rowOf(id).overall === 'update_available');
  $('installAllText').textContent = due.length
    ? `${upd ? 'Update all' : 'Install all'} (${due.length})` : 'All up to date';
  b.disabled = !due.length || !feed.can_install || allRunning;
  b.title = due.length && !feed.can_install ? quietLine() : '';
}

function installAll() {
  // Downloading and installing everything due is wired in with the product actions.
}

// ---------------------------------------------------------------------------
// Events from the application
// ---------------------------------------------------------------------------

function onDownload(p) {
  if (!isObj(p) || typeof p.id !== 'string') return;
  const d = dl[p.id] || (dl[p.id] = {});
  d.phase = str(p.phase);
  d.done = Number.isFinite(p.done) ? p.done : 0;
  d.total = Number.isFinite(p.total) ? p.total : 0;
  paintProg(p.id);
  if (selected === p.id) showDl(p.id);
}

function onVandDownload(p) {
  if (!isObj(p) || !ownUpdate || ownUpdate.message !== undefined) return;
  ownUpdate.phase = str(p.phase);
  ownUpdate.done = Number.isFinite(p.done) ? p.done : 0;
  ownUpdate.total = Number.isFinite(p.total) ? p.total : 0;
}

// ---------------------------------------------------------------------------
// Wiring
// ---------------------------------------------------------------------------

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
