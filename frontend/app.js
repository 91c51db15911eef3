'use strict';

const bridge = globalThis.__VAND__;
const $ = (id) => document.getElementById(id);

function showSheet(heading, text) {
  const sheet = $('sheet');
  sheet.replaceChildren();
  const h = document.createElement('h1');
  h.textContent = heading;
  sheet.append(h);
  if (text) {
    const p = document.createElement('p');
    p.textContent = text;
    sheet.append(p);
  }
  sheet.hidden = false;
}

async function start() {
  const [cat, extras, vs] = await Promise.allSettled([
    bridge.invoke('catalog'), bridge.invoke('extras'), bridge.invoke('vand_state')]);
  if (vs.status === 'fulfilled' && vs.value && vs.value.version) $('version').textContent = vs.value.version;
  if (cat.status !== 'fulfilled') {
    showSheet('ZEV VAND could not start. Quit it and open it again.');
    return;
  }
  const view = cat.value;
  if (view.refused) showSheet('Welcome to ZEV VAND', view.refused);
  else showSheet('Products', view.rows.map((r) => r.name).join(', '));
}

start();
