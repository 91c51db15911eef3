// The shared sheet's Settings view and the welcome view.

import { $, el, isObj, nextFrame, str } from './dom.js';
import { checkNow } from './shell.js';
import { syncBar } from './stage.js';
import { S } from './state.js';

export function sheetRow(title, lines, control) {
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

export function sheetButton(text) {
  const b = el('button', 'sbtn', text);
  b.type = 'button';
  return b;
}

export function shortDate(text) {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' }).format(d);
}

export function listLine() {
  let what = S.feed.source ? `product info from ${shortDate(S.feed.generated)}` : 'no product info yet';
  if (S.feed.source && S.feed.stale) what += ', out of date';
  const when = S.feed.checked ? `Last checked ${shortDate(S.feed.checked)}.` : 'Not checked yet.';
  return what.charAt(0).toUpperCase() + what.slice(1) + '. ' + when;
}

export function drawSettings() {
  if (S.halted) return;
  const sheet = $('sheet');
  const check = sheetButton(S.checking ? 'Checking' : 'Check now');
  check.disabled = S.checking;
  check.addEventListener('click', () => checkNow(check));
  const parts = [el('h1', 'sheet-head', 'Settings')];
  parts.push(sheetRow('Latest versions', [listLine(), S.feed.notice ? { text: S.feed.notice, warn: true } : null], check));
  const version = isObj(S.vand) && typeof S.vand.version === 'string' ? `Version ${S.vand.version}.` : null;
  parts.push(sheetRow('ZEV VAND', [version]));
  sheet.replaceChildren(...parts);
}

export function welcome(v, waiting) {
  S.lastWelcome = { view: v, waiting };
  if (S.view === 'settings' || S.halted) return;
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
        if (!S.rows.length) welcomeAfterCheck(v);
      });
    });
    body.append(again);
  }
  parts.push(body);
  sheet.replaceChildren(...parts);
  sheet.hidden = false;
  nextFrame(syncBar);
}

export function welcomeAfterCheck(v) {
  welcome({ refused: v.refused, refused_kind: v.refused_kind, notice: S.feed.notice, notice_kind: S.feed.notice_kind },
    false);
}

export function onVandDownload(p) {
  if (!isObj(p) || !S.ownUpdate || S.ownUpdate.message !== undefined) return;
  S.ownUpdate.phase = str(p.phase);
  S.ownUpdate.done = Number.isFinite(p.done) ? p.done : 0;
  S.ownUpdate.total = Number.isFinite(p.total) ? p.total : 0;
}
