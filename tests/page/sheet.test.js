'use strict';

// The info sheet: its state for each kind of product, the formats line, the
// used line, buying and listening, the manual, keyboard use and texts.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const NOW = Date.UTC(2025, 10, 15, 12);
const BO = { account: { name: 'Bo', email: 'bo@example.com', owned: ['jorp2'] }, message: null };

const sheet = (t) => t.page.evaluate(() => {
  const shown = (id) => !document.getElementById(id).hidden;
  const text = (id) => (shown(id) ? document.getElementById(id).textContent : null);
  return {
    pill: document.getElementById('pillText').textContent,
    look: document.getElementById('pill').className,
    tip: document.getElementById('pill').title,
    action: text('infoAction'),
    disabled: document.getElementById('infoAction').disabled,
    quiet: text('quiet'),
    used: text('used'),
    formats: document.getElementById('infoFormatNames').textContent,
    dots: [...document.querySelectorAll('#infoDots .fdot')].map((d) => `${d.className.slice(5)} ${d.title}`),
    buy: text('buy'),
    listen: text('listen'),
    remove: text('remove'),
  };
});

describe('states', () => {
  it('fits the pill, the action and the lines to each product', async () => {
    const rows = [
      h.row('mapo', { installed: '1.0.0', formats: [h.fmt('au', '1.0.0'), h.fmt('vst3', '1.2.0'), h.fmt('clap', null)] }),
      h.row('kelvo2', { installed: '1.2.0' }),
      h.row('yurk', { installed: '2.0.0', overall: 'newer' }),
      h.row('jorp2', { access: 'owners' }),
      h.row('vep', { access: 'owners' }),
      h.row('pul2'),
      h.row('wembo2', { installed: '?', overall: 'unknown' }),
    ];
    const t = await h.open({ replies: { ...h.listReplies(h.view(rows)), account_state: { value: BO } } });
    try {
      await t.openSheet('mapo');
      let s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.tip, s.action], ['Update available', 'update', 'You have 1.0.0, 1.2.0. Latest is 1.2.0.', 'Update']);
      assert.equal(s.formats, 'VST3, AU, CLAP');
      assert.deepEqual(s.dots, ['good VST3: 1.2.0', 'old AU: 1.0.0', 'off CLAP: not installed']);
      assert.equal(s.remove, 'Remove from this computer');
      await t.openSheet('kelvo2');
      s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.tip, s.action], ['Up to date', 'good', 'You have 1.2.0.', null]);
      await t.openSheet('yurk');
      s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.action, s.dots[0]], ['Newer than latest', 'good', null, 'good VST3: 2.0.0']);
      await t.openSheet('jorp2');
      s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.action, s.quiet, s.remove], ['Not installed', 'none', 'Install', null, null]);
      await t.openSheet('vep');
      s = await sheet(t);
      assert.deepEqual([s.action, s.quiet], [null, 'VEP downloads only for people who own it.']);
      await t.openSheet('wembo2');
      s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.action], ['Version unknown', 'unsure', null]);
      // Signed out, a product only owners download offers the sign-in instead of a download.
      await t.page.keyboard.press('Escape');
      await t.emit('account', { account: null, message: null });
      await t.openSheet('vep');
      s = await sheet(t);
      assert.deepEqual([s.action, s.disabled], ['Sign in to install', false]);
      await t.page.locator('#infoAction').click();
      assert.equal(await t.count('sign_in'), 1);
      assert.equal(await t.count('download'), 0);
    } finally {
      await t.close();
    }
  });

  it('disables Install and Update on an out-of-date list and says why', async () => {
    const rows = [h.row('mapo', { installed: '1.0.0' }), h.row('pul2')];
    const v = h.view(rows, { stale: true, can_install: false });
    const t = await h.open({ replies: { ...h.listReplies(v), refresh: { value: v } } });
    try {
      for (const [id, want] of [['mapo', 'Update'], ['pul2', 'Install']]) {
        await t.openSheet(id);
        const s = await sheet(t);
        assert.deepEqual([s.action, s.disabled, s.quiet],
          [want, true, "VAND's product info is out of date. Connect to the internet to install or update."]);
      }
      await t.page.locator('#infoAction').click({ force: true });
      assert.equal(await t.count('download'), 0);
    } finally {
      await t.close();
    }
  });

  it('shows a coming-soon product with only its line', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')])) });
    try {
      await t.openSheet('ibu');
      const s = await sheet(t);
      assert.deepEqual([s.pill, s.look, s.action, s.quiet, s.used, s.buy, s.remove, s.formats],
        ['Coming soon', 'soon', null, null, null, null, null, 'App for Mac']);
      assert.equal(await t.visible('#infoNotes'), false);
    } finally {
      await t.close();
    }
  });
});

describe('used line', () => {
  const at = (hoursAgo) => Math.floor(NOW / 1000) - hoursAgo * 3600;
  const cases = [
    ['a note from 36 hours ago', [{ id: 'mapo', format: 'vst3', version: '1.2.0', host: 'live', opened: at(36) }], 'Last used in Ableton Live, yesterday.'],
    ['a note from a clock ahead', [{ id: 'mapo', format: 'au', version: '1.2.0', host: 'logic', opened: at(-5) }], 'Last used in Logic Pro, today.'],
    ['a note from five days ago by an unknown host', [{ id: 'mapo', format: 'au', version: '1.2.0', host: 'tracktion', opened: at(24 * 5 + 1) }], 'Last used in your DAW, 5 days ago.'],
    ['an older copy opened after the install', [
      { id: 'mapo', format: 'vst3', version: '1.2.0', host: 'live', opened: at(1), older: false },
      { id: 'mapo', format: 'au', version: '1.1.0', host: 'reaper', opened: at(2), older: true },
    ], 'Restart REAPER to use 1.2.0.'],
    ['an older copy opened before the install', [
      { id: 'mapo', format: 'au', version: '1.1.0', host: 'reaper', opened: at(30), older: true },
    ], 'Last used in REAPER, yesterday.'],
    // The application orders the versions; the page never does.
    ['a copy the application does not call older', [
      { id: 'mapo', format: 'au', version: '1.1.0', host: 'reaper', opened: at(2), older: false },
    ], 'Last used in REAPER, today.'],
    ['no notes of this product', [{ id: 'vep', format: 'au', version: '1.1.0', host: 'reaper', opened: at(2) }], null],
  ];
  for (const [name, reports, want] of cases) {
    it(`reads ${name}`, async () => {
      const installedAt = Math.floor(NOW / 1000) - 24 * 3600;
      const rows = [h.row('mapo', { installed: '1.2.0', formats: [h.fmt('vst3', '1.2.0', installedAt), h.fmt('au', '1.2.0', installedAt)] })];
      const t = await h.open({
        replies: { ...h.listReplies(h.view(rows)), plugin_reports: { value: { off: false, reports } } }, clock: NOW,
      });
      try {
        await t.openSheet('mapo');
        assert.equal((await sheet(t)).used, want);
      } finally {
        await t.close();
      }
    });
  }
});

describe('buy, listen and the manual', () => {
  it('shows buy and listen by ownership, price and lab, and opens the store', async () => {
    const store = {
      mapo: { usd: 35.4, purchasable: true, description: 'M', page: 'https://zevaudio.example/mapo', lab: true },
      pul2: { usd: 20, purchasable: true, description: 'P', page: 'https://zevaudio.example/pul2', lab: false },
      jorp2: { usd: 20, purchasable: true, description: 'J', page: 'https://zevaudio.example/jorp2' },
      vep: { usd: 20, purchasable: false, description: 'V' },
    };
    const rows = ['mapo', 'pul2', 'jorp2', 'vep'].map((id) => h.row(id));
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)), store_prices: { value: store }, account_state: { value: BO },
        open_store: [{ value: null }, { reject: 'VAND could not open the store page.' }],
      },
    });
    try {
      await t.openSheet('mapo');
      let s = await sheet(t);
      assert.deepEqual([s.buy, s.listen], ['Buy for $35.40', 'Hear it in the Vennora']);
      await t.page.locator('#listen').click();
      await t.page.locator('#buy').click();
      await t.settle();
      assert.deepEqual((await t.calls('open_store')).map((c) => c.args), [{ id: 'mapo', kind: 'listen' }, { id: 'mapo', kind: 'buy' }]);
      assert.equal(await t.text('#toast'), 'VAND could not open the store page.');
      await t.openSheet('pul2');
      s = await sheet(t);
      assert.deepEqual([s.buy, s.listen], ['Buy for $20', null]);
      await t.openSheet('jorp2');
      s = await sheet(t);
      assert.deepEqual([s.buy, s.listen], [null, 'Hear it in the Vennora']);
      await t.openSheet('vep');
      assert.equal(await t.visible('#buyRow'), false);
    } finally {
      await t.close();
    }
  });

  it('opens the manual, shows its failure until the sheet is filled again', async () => {
    const rows = [h.row('mapo'), h.row('pul2')];
    rows[0].manual = true;
    const t = await h.open({
      replies: { ...h.listReplies(h.view(rows)), open_manual: { hold: true } },
    });
    try {
      await t.openSheet('pul2');
      assert.equal(await t.visible('#manual'), false);
      assert.equal(await t.text('#manualSide'), 'No manual for this product yet.');
      await t.openSheet('mapo');
      await t.page.locator('#manual').click();
      assert.equal(await t.text('#manualSide'), 'Opening');
      assert.equal(await t.page.locator('#manual').isDisabled(), true);
      await t.page.locator('#manual').click({ force: true });
      assert.equal(await t.count('open_manual'), 1);
      await t.settleCall('open_manual', { ok: false, message: 'The manual could not be downloaded.' });
      await t.settle();
      assert.equal(await t.text('#manualSide'), 'The manual could not be downloaded.');
      assert.equal(await t.page.locator('#manual').isDisabled(), false);
      await t.page.evaluate(() => window.__m.refill());
      assert.equal(await t.text('#manualSide'), 'PDF');
    } finally {
      await t.close();
    }
  });
});

describe('keyboard and texts', () => {
  it('keeps Tab inside the open sheet, closes on Escape and gives focus back', async () => {
    const rows = [h.row('mapo', { installed: '1.0.0' })];
    const t = await h.open({
      replies: { ...h.listReplies(h.view(rows)), store_prices: { value: { mapo: { usd: 5, purchasable: true, description: 'M' } } } },
    });
    try {
      await t.page.locator('#grid [data-id="mapo"]').focus();
      await t.page.keyboard.press('Enter');
      await t.settle();
      const focused = () => t.page.evaluate(() => document.activeElement.id || document.activeElement.dataset.id);
      assert.equal(await focused(), 'infoClose');
      const order = [];
      for (let i = 0; i < 5; i++) {
        await t.page.keyboard.press('Tab');
        order.push(await focused());
      }
      assert.deepEqual(order, ['infoAction', 'buy', 'remove', 'infoClose', 'infoAction']);
      await t.page.keyboard.press('Shift+Tab');
      assert.equal(await focused(), 'infoClose');
      await t.page.keyboard.press('Escape');
      assert.equal(await t.visible('#info'), false);
      assert.equal(await focused(), 'mapo');
    } finally {
      await t.close();
    }
  });

  it('shows the focus outline after Tab in a sheet opened with the mouse, and not after a click', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo', { installed: '1.0.0' })])) });
    try {
      await t.openSheet('mapo');
      const outline = () => t.page.evaluate(() => {
        const cs = getComputedStyle(document.activeElement);
        return `${document.activeElement.id} ${cs.outlineStyle}${cs.outlineStyle === 'none' ? '' : ` ${cs.outlineColor}`}`;
      });
      await t.page.keyboard.press('Tab');
      assert.equal(await outline(), 'infoClose solid rgb(243, 212, 141)');
      await t.page.keyboard.press('Tab');
      assert.equal(await outline(), 'infoAction solid rgb(243, 212, 141)');
      await t.page.locator('#remove').click();
      assert.equal(await outline(), 'remove none');
    } finally {
      await t.close();
    }
  });

  it('shows markup characters in every text from the application as text', async () => {
    const evil = '<img src=x onerror=alert(1)><b>bold</b>';
    const rows = [h.row('mapo', { installed: '1.0.0', name: `MAPO ${evil}`, note: `Note ${evil}` })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows, { notice: `Notice ${evil}` })),
        store_prices: { value: { mapo: { usd: 5, purchasable: true, description: `Desc ${evil}` } } },
        download: { value: { ok: false, message: `Failed ${evil}` } },
        vand_state: { value: { ...h.VAND, update: { version: '1.1.0', note: `Update ${evil}` } } },
      },
    });
    try {
      await t.openSheet('mapo');
      await t.page.locator('#infoAction').click();
      await t.settle();
      assert.equal(await t.text('#infoName'), `MAPO ${evil}`);
      assert.equal(await t.text('#infoDesc'), `Desc ${evil}`);
      assert.equal(await t.text('#notesText'), `Note ${evil}`);
      assert.equal(await t.text('#quiet'), `Failed ${evil}`);
      await t.page.keyboard.press('Escape');
      await t.page.locator('#tabSettings').click();
      assert.match(await t.text('#sheet'), /Update <img src=x onerror=alert\(1\)><b>bold<\/b>/);
      assert.match(await t.text('#sheet'), /Notice <img/);
      assert.equal(await t.page.locator('#info b, #sheet b, #info img[src=x], #sheet img').count(), 0);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });
});
