// The page's state and the catalogue views and rows as the page holds them.

import { isObj, str, strOrNull } from './dom.js';
import { GRID_ORDER, SOON } from './facts.js';

// The page's whole state, one object that every part of the page reads. Only the functions of `change`
// below write it: `S` is a read-only view of it, and the records it holds (download states, the list
// state, the account) are frozen, so that a write from anywhere else fails at once instead of changing
// what the page shows behind its back.
const state = {
  rows: [],
  store: {},
  account: null,
  feed: Object.freeze({
    source: '', checked: null, stale: false, can_install: false, notice: null, notice_kind: null, generated: '',
  }),
  notes: Object.freeze({ off: false, reports: [] }),
  vand: null,
  ownUpdate: null,
  dl: Object.freeze({}),
  // The install step {number, count, name} while Install all installs more than one product.
  step: null,
  selected: null,
  view: 'products',
  // The removal a first press armed, which a second press carries out: {scope: 'product', ids: [id]} for
  // the sheet's Remove link, {scope: 'all', ids} for Remove all with the products it names; null for none.
  armed: null,

  checking: false,
  allRunning: false,
  firstCheck: false,
  entered: false,
  signInTimer: 0,
  halted: false,

  reportsAt: 0,
  accountAt: 0,

  // The welcome view last drawn.
  lastWelcome: null,
};

export const S = new Proxy(state, {
  set() {
    return false;
  },
  deleteProperty() {
    return false;
  },
  defineProperty() {
    return false;
  },
});

const frozen = (v) => (v !== null && typeof v === 'object' ? Object.freeze(v) : v);

export const change = {
  rows(list) {
    state.rows = Object.freeze(list.slice());
  },
  store(map) {
    state.store = Object.freeze({ ...map });
  },
  storeItem(id, item) {
    state.store = Object.freeze({ ...state.store, [id]: Object.freeze({ ...item }) });
  },
  account(a) {
    state.account = frozen(a);
  },
  feed(v) {
    state.feed = Object.freeze({
      source: v.source,
      checked: v.checked,
      stale: v.stale,
      can_install: v.can_install,
      notice: v.notice,
      notice_kind: v.notice_kind,
      generated: v.generated,
    });
  },
  notes(n) {
    state.notes = Object.freeze({ off: n.off, reports: Object.freeze(n.reports.slice()) });
  },
  vand(r) {
    state.vand = frozen(r);
  },
  ownUpdate(job) {
    state.ownUpdate = job === null ? null : Object.freeze({ ...job });
  },
  // Merges fields into a product's download state; `fresh` starts it anew.
  dl(id, fields, fresh = false) {
    const old = !fresh && state.dl[id] ? state.dl[id] : {};
    state.dl = Object.freeze({ ...state.dl, [id]: Object.freeze({ ...old, ...fields }) });
  },
  step(s) {
    state.step = frozen(s);
  },
  // Showing another product or another view drops an armed removal: a second press belongs to what was
  // shown when the first was made.
  selected(id) {
    if (id !== state.selected) state.armed = null;
    state.selected = id;
  },
  view(name) {
    if (name !== state.view) state.armed = null;
    state.view = name;
  },
  armed(scope, ids) {
    state.armed = scope === null ? null : Object.freeze({ scope, ids: Object.freeze(ids.slice()) });
  },
  // checking, allRunning, firstCheck, entered, halted, signInTimer, reportsAt, accountAt
  set(name, value) {
    if (!['checking', 'allRunning', 'firstCheck', 'entered', 'halted', 'signInTimer', 'reportsAt', 'accountAt']
      .includes(name)) throw new Error(`no such state: ${name}`);
    state[name] = value;
  },
  lastWelcome(w) {
    state.lastWelcome = frozen(w);
  },
  // Drops the download and install states of these products.
  forgetDl(ids) {
    const next = { ...state.dl };
    for (const id of ids) delete next[id];
    state.dl = Object.freeze(next);
  },
  // A product whose last install succeeded but which the held rows no longer show installed was removed
  // since (here or elsewhere): its "installed" state would hide the action the sheet owes it.
  forgetGone() {
    change.forgetDl(Object.entries(state.dl).filter(([id, d]) => d.installed === true && !d.busy && !d.installing &&
      !(rowOf(id) && isInstalled(rowOf(id)))).map(([id]) => id));
  },
};

export function normFormat(f) {
  return {
    format: str(f.format),
    name: str(f.name),
    installed: typeof f.installed === 'string' ? f.installed : null,
    installed_at: Number.isFinite(f.installed_at) ? f.installed_at : null,
  };
}

export function normRow(r) {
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

export function normView(v) {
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

export function gridOrder(list) {
  const key = (id) => {
    const i = GRID_ORDER.indexOf(id);
    return i < 0 ? 98 : i;
  };
  return list.slice().sort((a, b) => key(a.id) - key(b.id));
}

export function signature(generated, list) {
  return generated + '|' + list.map((r) =>
    [r.id, r.version, r.overall, r.formats.map((f) => f.installed ?? '-').join(',')].join('/')).join(',');
}

export function rowOf(id) {
  return S.rows.find((r) => r.id === id) || null;
}

export function soonOf(id) {
  return SOON.find((s) => s.id === id) || null;
}

// Whether a first press armed the removal of exactly these products from this place ('product' or 'all').
export function removalArmed(scope, ids) {
  const a = S.armed;
  return a !== null && a.scope === scope && a.ids.length === ids.length && a.ids.every((id, n) => id === ids[n]);
}

export function isReal() {
  return S.account !== null && S.account.real === true;
}

export function owns(id) {
  return S.account !== null && Array.isArray(S.account.owned) && S.account.owned.includes(id);
}

export function isInstalled(row) {
  return row.formats.some((f) => f.installed !== null);
}

export function usdOf(id) {
  const item = S.store[id];
  if (!isObj(item)) return null;
  return typeof item.usd === 'number' && Number.isFinite(item.usd) && item.usd >= 0 ? item.usd : null;
}

export function priceText(n) {
  return Number.isInteger(n) ? String(n) : n.toFixed(2);
}


// What Install all would download: in row order, the rows the user may download that have an update or
// are owned and not installed.
export function mayDownload(r) {
  return r.access === 'public' || (isReal() && owns(r.id));
}

export function dueIds() {
  return S.rows.filter((r) => mayDownload(r) &&
    (r.overall === 'update_available' || (owns(r.id) && isReal() && r.overall === 'not_installed')))
    .map((r) => r.id);
}

export function ownerOnlyDue() {
  if (isReal()) return [];
  return S.rows.filter((r) => r.access !== 'public' && r.overall === 'update_available');
}
