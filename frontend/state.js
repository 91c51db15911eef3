// The page's state and the catalogue views and rows as the page holds them.

import { isObj, str, strOrNull } from './dom.js';
import { GRID_ORDER, SOON } from './facts.js';

// The page's whole state: one object, so that every part of the page reads and writes the same fields
// and a test can look at them.
export const S = {
  rows: [],
  store: {},
  account: null,
  feed: {
    source: '', checked: null, stale: false, can_install: false, notice: null, notice_kind: null, generated: '',
  },
  notes: { off: false, reports: [] },
  vand: null,
  ownUpdate: null,
  dl: {},
  selected: null,
  view: 'products',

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

// Drops the download and install states of these products.
export function forgetDl(ids) {
  for (const id of ids) delete S.dl[id];
}

// A product whose last install succeeded but which the held rows no longer show installed was removed
// since (here or elsewhere): its "installed" state would hide the action the sheet owes it.
export function forgetGone() {
  for (const [id, d] of Object.entries(S.dl)) {
    if (d.installed !== true || d.busy || d.installing) continue;
    const row = rowOf(id);
    if (!row || !isInstalled(row)) delete S.dl[id];
  }
}
