// Product actions: downloads, installs, removals and Install all.

import { $, isObj, str } from './dom.js';
import { paintProg } from './rack.js';

import { isReal, owns, rowOf, S } from './state.js';

export function quietLine() {
  if (S.feed.notice_kind === 'offline') return 'Connect to the internet to install or update.';
  if (S.feed.stale) return "VAND's product info is out of date. Connect to the internet to install or update.";
  return S.feed.notice || '';
}

export function showDl(id) {
  if (!S.dl[id]) return;
}

export function dueIds() {
  return S.rows.filter((r) => (r.access === 'public' || (isReal() && owns(r.id))) &&
    (r.overall === 'update_available' || (isReal() && owns(r.id) && r.overall === 'not_installed')))
    .map((r) => r.id);
}

export function paintAll(text, pct) {
  const b = $('installAll');
  b.hidden = !S.rows.length;
  if (!S.rows.length) return;
  const bar = $('installAllFill');
  b.classList.toggle('filling', typeof pct === 'number');
  if (typeof pct === 'number') bar.style.width = `${Math.min(100, Math.max(0, pct))}%`;
  if (typeof text === 'string') {
    $('installAllText').textContent = text;
    b.disabled = true;
    return;
  }
  const due = dueIds();
  const upd = due.some((id) => rowOf(id).overall === 'update_available');
  $('installAllText').textContent = due.length
    ? `${upd ? 'Update all' : 'Install all'} (${due.length})` : 'All up to date';
  b.disabled = !due.length || !S.feed.can_install || S.allRunning;
  b.title = due.length && !S.feed.can_install ? quietLine() : '';
}

export function installAll() {
  // Downloading and installing everything due is wired in with the product actions.
}

export function onDownload(p) {
  if (!isObj(p) || typeof p.id !== 'string') return;
  const d = S.dl[p.id] || (S.dl[p.id] = {});
  d.phase = str(p.phase);
  d.done = Number.isFinite(p.done) ? p.done : 0;
  d.total = Number.isFinite(p.total) ? p.total : 0;
  paintProg(p.id);
  if (S.selected === p.id) showDl(p.id);
}
