'use strict';

// Writes pictures of the page with a made-up catalogue, at 1376 x 768 and 1032 x 576:
//   node shot.js [folder]   (default: the temporary folder)
// the room, the info sheet of an installed, an outdated, a downloading and a not-owned product,
// Settings with an update offered, and the welcome view.

const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const rows = [
  h.row('mapo', { installed: '2.1.0', version: '2.1.0', name: 'MAPO' }),
  h.row('kelvo2', { installed: '1.3.2', version: '1.4.0', name: 'KELVO 2', access: 'owners' }),
  h.row('yurk', { installed: '1.0.4', version: '1.0.4', name: 'YURK' }),
  h.row('jorp2', { name: 'JORP 2', version: '2.0.1', access: 'owners' }),
  h.row('sarn-ul', { name: 'SARN UL', version: '1.1.0' }),
  h.row('pul2', { installed: '2.2.0', version: '2.2.0', name: 'PUL 2' }),
  h.row('wembo2', { name: 'WEMBO 2', version: '2.0.0' }),
  h.row('vep', { installed: '0.9.8', version: '1.0.0', name: 'VEP' }),
];
rows[0].manual = true;
rows[0].note = 'Smoother release on the optical cell.\nThe VU meter reads gain reduction in both modes.';
const store = {
  mapo: { usd: 59, purchasable: true, page: 'https://zevaudio.example/mapo', lab: true,
    description: 'An optical levelling amplifier with a slow, musical release. It keeps vocals and bass in place without ever sounding squeezed.' },
  jorp2: { usd: 35.4, purchasable: true, description: 'A bus compressor with a sidechain filter and a blend knob.', page: 'https://zevaudio.example/jorp2' },
  wembo2: { usd: 79, purchasable: true, description: 'Wembo' },
  'sarn-ul': { usd: 29, purchasable: false, description: 'A tape delay with wow and flutter.' },
  vep: { usd: 49, purchasable: true, description: 'A vintage equaliser with passive curves and a tube stage.' },
};
const vand = { ...h.VAND, update: { version: '1.1.0', note: 'Starts faster.\nShows when a plug-in was last used.' } };
const reports = [{ id: 'mapo', format: 'vst3', version: '2.1.0', host: 'live', opened: Math.floor(Date.now() / 1000) - 90000 }];

async function pictures(dir, viewport, tag) {
  const replies = {
    ...h.listReplies(h.view(rows)), store_prices: { value: store }, vand_state: { value: vand },
    plugin_reports: { value: { off: false, reports } }, download: { hold: true },
  };
  const t = await h.open({ replies, viewport });
  const shot = async (name) => {
    await t.settle();
    await t.page.evaluate(() => Promise.all([document.fonts.ready,
      ...[...document.images].map((i) => i.decode().catch(() => null))]));
    const out = path.join(dir, `vand-${name}-${tag}.png`);
    await t.page.screenshot({ path: out });
    console.log(out);
  };
  await shot('room');
  await t.openSheet('mapo');
  await shot('installed');
  await t.openSheet('vep');
  await shot('outdated');
  await t.page.locator('#infoAction').click();
  await t.emit('download', { id: 'vep', phase: 'download', done: 3 * 1048576, total: 12 * 1048576 });
  await shot('downloading');
  await t.openSheet('jorp2');
  await shot('not-owned');
  await t.page.keyboard.press('Escape');
  await t.page.locator('#tabSettings').click();
  await shot('settings');
  await t.close();

  const w = await h.open({
    replies: { ...h.listReplies(h.refused()), refresh: { value: h.refused('first_run', { notice: 'VAND could not reach zevaudio.example.', notice_kind: 'offline' }) } },
    viewport,
  });
  const out = path.join(dir, `vand-welcome-${tag}.png`);
  await w.settle();
  await w.page.screenshot({ path: out });
  console.log(out);
  await w.close();
}

async function main() {
  const dir = process.argv[2] || os.tmpdir();
  await pictures(dir, { width: 1376, height: 768 }, '1376');
  await pictures(dir, { width: 1032, height: 576 }, '1032');
  await h.shutdown();
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
