'use strict';

// Writes a picture of the page at 1376 x 768 with a made-up catalogue:
//   node shot.js [out.png]   (default: vand-page.png in the temporary folder)

const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

async function main() {
  const out = process.argv[2] || path.join(os.tmpdir(), 'vand-page.png');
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
  const store = {
    mapo: { usd: 59, purchasable: true, description: 'Mapo' },
    jorp2: { usd: 35.4, purchasable: true, description: 'Jorp' },
    wembo2: { usd: 79, purchasable: true, description: 'Wembo' },
    'sarn-ul': { usd: 29, purchasable: false, description: 'Sarn' },
  };
  const vand = { ...h.VAND, update: { version: '1.1.0', note: '', released: null } };
  const t = await h.open({
    replies: { ...h.listReplies(h.view(rows)), store_prices: { value: store }, vand_state: { value: vand } },
  });
  await t.settle();
  await t.page.evaluate(() => Promise.all([document.fonts.ready,
    ...[...document.images].map((i) => i.decode().catch(() => null))]));
  await t.settle();
  await t.page.screenshot({ path: out });
  await t.close();
  await h.shutdown();
  console.log(out);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
