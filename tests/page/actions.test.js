'use strict';

// Product actions: the sheet's action button through a download and an
// install, the helper's permission, Remove, and Install all / Update all.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const NOTE = "macOS calls this switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops.";
const MB = 1048576;

// Replies under which MAPO downloads and installs without a word against it.
function installsMapo(rows) {
  return {
    ...h.listReplies(h.view(rows)),
    download: { value: { ok: true, message: 'Downloaded.' } },
    helper_state: { value: 'enabled' },
    batch: { value: [{ id: 'mapo', ok: true, message: 'Installed.' }] },
  };
}


const action = (t) => t.page.evaluate(() => {
  const b = document.getElementById('infoAction');
  const q = document.getElementById('quiet');
  return { text: b.hidden ? null : b.textContent, disabled: b.disabled, quiet: q.hidden ? '' : q.textContent };
});

describe('the action button', () => {
  it('goes through download, check, install and the read-back', async () => {
    const before = [h.row('mapo', { installed: '1.0.0', version: '1.2.0' })];
    const afterInstall = [h.row('mapo', { installed: '1.2.0', version: '1.2.0' })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(before)),
        refresh: [{ value: h.view(before) }, { value: h.view(afterInstall) }],
        download: { hold: true },
        helper_state: { value: 'enabled' },
        batch: { hold: true },
      },
    });
    try {
      await t.openSheet('mapo');
      assert.deepEqual(await action(t), { text: 'Update', disabled: false, quiet: '' });
      await t.page.locator('#infoAction').click();
      assert.deepEqual(await action(t), { text: 'Cancel', disabled: false, quiet: 'Starting download' });
      assert.deepEqual((await t.calls('download')).map((c) => c.args), [{ id: 'mapo' }]);
      await t.emit('download', { id: 'mapo', phase: 'download', done: 3 * MB, total: 12 * MB });
      assert.deepEqual(await action(t), { text: 'Cancel', disabled: false, quiet: 'Downloading 25% (3 of 12 MB)' });
      assert.equal(await t.page.locator('#infoAction').evaluate((b) => b.style.getPropertyValue('--done')), '25%');
      await t.emit('download', { id: 'mapo', phase: 'check', done: 12 * MB, total: 12 * MB });
      assert.equal((await action(t)).quiet, 'Checking it is the real ZEV installer');
      await t.settleCall('download', { ok: true, message: 'MAPO is downloaded and checked. Press Install to install it.' });
      await t.settle();
      assert.deepEqual(await action(t),
        { text: 'Install', disabled: false, quiet: 'MAPO is downloaded and checked. Press Install to install it.' });
      await t.page.locator('#infoAction').click();
      await t.settle();
      assert.deepEqual(await action(t), { text: 'Installing', disabled: true, quiet: 'Installing. macOS may ask for your permission.' });
      assert.equal(await t.page.locator('#column .unit[data-id="mapo"] .prog').evaluate((p) => p.className), 'prog on checking');
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [{ op: 'install', ids: ['mapo'] }]);
      await t.settleCall('batch', [{ id: 'mapo', ok: true, message: 'MAPO is installed.' }]);
      await t.settle();
      await t.settle();
      assert.deepEqual(await action(t), { text: null, disabled: false, quiet: 'MAPO 1.2.0 is installed.' });
      assert.equal(await t.count('refresh'), 2);
      assert.equal(await t.text('#pillText'), 'Up to date');
      assert.equal(await t.page.locator('#column .unit[data-id="mapo"] .prog').evaluate((p) => p.className), 'prog');
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });

  it('sends cancel_download and stays Cancel until the reply turns it into Retry', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view([h.row('kelvo2')])), download: { hold: true } },
    });
    try {
      await t.openSheet('kelvo2');
      assert.equal((await action(t)).text, 'Install');
      await t.page.locator('#infoAction').click();
      await t.page.locator('#infoAction').click();
      assert.equal(await t.count('cancel_download'), 1);
      assert.equal(await t.count('download'), 1);
      assert.equal((await action(t)).text, 'Cancel');
      await t.settleCall('download', { ok: false, message: 'The download was cancelled.' });
      await t.settle();
      assert.deepEqual(await action(t), { text: 'Retry', disabled: false, quiet: 'The download was cancelled.' });
    } finally {
      await t.close();
    }
  });

  it('offers no Install for a download whose product a check now shows up to date, and Retry only when the list can install', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('kelvo2'), h.row('vep')])),
        download: [{ value: { ok: true, message: 'Downloaded.' } }, { value: { ok: false, message: 'The download failed.' } }],
      },
    });
    try {
      await t.openSheet('kelvo2');
      await t.page.locator('#infoAction').click();
      await t.settle();
      assert.equal((await action(t)).text, 'Install');
      await t.reply('refresh', { value: h.view([h.row('kelvo2', { installed: '1.2.0' }), h.row('vep')]) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.deepEqual(await action(t), { text: null, disabled: false, quiet: 'Downloaded.' });

      await t.openSheet('vep');
      await t.page.locator('#infoAction').click();
      await t.settle();
      assert.equal((await action(t)).text, 'Retry');
      await t.reply('refresh', { value: h.view([h.row('kelvo2', { installed: '1.2.0' }), h.row('vep')], { stale: true, can_install: false }) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.deepEqual(await action(t), { text: 'Retry', disabled: true, quiet: 'The download failed.' });
    } finally {
      await t.close();
    }
  });

  it('reports an install whose check still sees the old version', async () => {
    const rows = [h.row('mapo', { installed: '1.0.0' })];
    const t = await h.open({
      replies: installsMapo(rows),
    });
    try {
      await t.openSheet('mapo');
      await t.page.locator('#infoAction').click();
      await t.settle();
      await t.page.locator('#infoAction').click();
      await t.settle();
      await t.settle();
      assert.equal((await action(t)).quiet, 'The installer finished, but VAND still sees MAPO 1.0.0, not 1.2.0. Try again.');
    } finally {
      await t.close();
    }
  });
});

describe('the helper before an install', () => {
  const cases = [
    ['enabled at once', { helper_state: { value: 'enabled' } }, null, ['helper_state']],
    ['enabled once registered', { helper_state: { value: 'not_registered' }, helper_register: { value: 'enabled' } }, null,
      ['helper_state', 'helper_register']],
    ['needing approval', { helper_state: { value: 'not_registered' }, helper_register: { value: 'needs_approval' } },
      `Turn on ZEV VAND in System Settings > General > Login Items, then press Install again. ${NOTE}`,
      ['helper_state', 'helper_register']],
    ['missing, with the problem named', {
      helper_state: { value: 'missing' }, helper_register: { value: 'missing' },
      helper_problem: { value: 'Part of ZEV VAND is missing. Reinstall ZEV VAND.' },
    }, 'Part of ZEV VAND is missing. Reinstall ZEV VAND.', ['helper_state', 'helper_register', 'helper_problem']],
    ['not registered, with no problem named', {
      helper_state: { value: 'not_registered' }, helper_register: { value: '' }, helper_problem: { value: null },
    }, 'VAND did not get permission. Press Install to try again.', ['helper_state', 'helper_register', 'helper_problem']],
    ['answering nonsense and failing', {
      helper_state: { value: { word: 'enabled' } }, helper_register: { reject: 'broken' }, helper_problem: { reject: 'broken' },
    }, 'VAND did not get permission. Press Install to try again.', ['helper_state', 'helper_register', 'helper_problem']],
  ];
  for (const [name, replies, sentence, asked] of cases) {
    it(`installs or explains when the helper is ${name}`, async () => {
      const t = await h.open({
        replies: {
          ...h.listReplies(h.view([h.row('kelvo2')])),
          download: { value: { ok: true, message: 'Downloaded.' } },
          batch: { value: [{ id: 'kelvo2', ok: false, message: 'The installer failed.' }] },
          ...replies,
        },
      });
      try {
        await t.openSheet('kelvo2');
        await t.page.locator('#infoAction').click();
        await t.settle();
        await t.page.locator('#infoAction').click();
        await t.settle();
        const sent = (await t.names()).filter((n) => n.startsWith('helper_') || n === 'batch');
        if (sentence === null) {
          assert.deepEqual(sent, [...asked, 'batch']);
          assert.deepEqual(await action(t), { text: 'Install', disabled: false, quiet: 'The installer failed.' });
        } else {
          assert.deepEqual(sent, asked);
          assert.deepEqual(await action(t), { text: 'Install', disabled: false, quiet: sentence });
        }
      } finally {
        await t.close();
      }
    });
  }
});

describe('remove', () => {
  it('arms on the first press, falls back after 4 s, and removes on the second', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' })])),
        helper_state: { value: 'enabled' },
        batch: { value: [{ id: 'mapo', ok: true, message: 'Removed.' }] },
      },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      await t.openSheet('mapo');
      const link = t.page.locator('#remove');
      assert.equal(await link.textContent(), 'Remove from this computer');
      await link.click();
      assert.equal(await link.textContent(), 'Press again to remove');
      assert.equal(await link.getAttribute('aria-label'), 'Press again to remove MAPO. Presets and licences stay.');
      await t.page.clock.runFor(4100);
      assert.equal(await link.textContent(), 'Remove from this computer');
      assert.equal(await t.count('batch'), 0);
      await link.click();
      await link.click();
      await t.settle();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [{ op: 'uninstall', ids: ['mapo'] }]);
      assert.equal(await t.text('#toast'), 'MAPO removed. Presets and licences stay.');
      assert.equal(await link.textContent(), 'Remove from this computer');
      assert.equal(await link.isDisabled(), false);
    } finally {
      await t.close();
    }
  });

  it('installs, removes and installs again without a restart', async () => {
    const out = [h.row('fosk', { version: '1.0.0' })];
    const inside = [h.row('fosk', { version: '1.0.0', installed: '1.0.0' })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(out)),
        refresh: [{ value: h.view(out) }, { value: h.view(inside) }, { value: h.view(out) }, { value: h.view(inside) }],
        download: { value: { ok: true, message: 'FOSK is downloaded and checked. Press Install to install it.' } },
        helper_state: { value: 'enabled' },
        batch: [{ value: [{ id: 'fosk', ok: true, message: 'Installed.' }] },
          { value: [{ id: 'fosk', ok: true, message: 'Removed.' }] },
          { value: [{ id: 'fosk', ok: true, message: 'Installed.' }] }],
      },
    });
    try {
      const installOnce = async () => {
        assert.deepEqual(await action(t), { text: 'Install', disabled: false, quiet: '' });
        await t.page.locator('#infoAction').click();
        await t.settle();
        assert.deepEqual(await action(t), {
          text: 'Install', disabled: false, quiet: 'FOSK is downloaded and checked. Press Install to install it.',
        });
        await t.page.locator('#infoAction').click();
        await t.settle();
        await t.settle();
        assert.deepEqual(await action(t), { text: null, disabled: false, quiet: 'FOSK 1.0.0 is installed.' });
      };
      await t.openSheet('fosk');
      await installOnce();
      await t.page.locator('#remove').click();
      await t.page.locator('#remove').click();
      await t.settle();
      await t.settle();
      assert.equal(await t.text('#pillText'), 'Not installed');
      assert.equal(await t.visible('#remove'), false);
      await installOnce();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args.op), ['install', 'uninstall', 'install']);
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });

  it('removes on a second mouse press although the sheet was filled again between the presses', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' })])),
        helper_state: { value: 'enabled' },
        batch: { value: [{ id: 'mapo', ok: true, message: 'Removed.' }] },
      },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      await t.openSheet('mapo');
      await t.page.clock.runFor(21000);
      const box = await t.page.locator('#remove').boundingBox();
      const at = [box.x + 20, box.y + box.height / 2];
      await t.page.mouse.click(...at);
      assert.equal(await t.text('#remove'), 'Press again to remove');
      // The window gains focus again: the notes are read and the sheet filled with them.
      const reads = await t.count('plugin_reports');
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await t.settle();
      assert.equal(await t.count('plugin_reports'), reads + 1);
      assert.equal(await t.text('#remove'), 'Press again to remove');
      await t.page.mouse.click(...at);
      await t.settle();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [{ op: 'uninstall', ids: ['mapo'] }]);
      assert.equal(await t.text('#toast'), 'MAPO removed. Presets and licences stay.');
    } finally {
      await t.close();
    }
  });

  // An armed press belongs to what was shown when it was made: the sheet shown again after something else
  // starts unarmed, and its next press only arms.
  const between = [
    ['another product shown', (t) => t.page.locator('#column .unit[data-id="pul2"]').click()],
    ['the sheet closed', (t) => t.page.keyboard.press('Escape')],
    ['Settings shown', (t) => t.page.locator('#tabSettings').click()],
  ];
  for (const [name, step] of between) {
    it(`is no longer armed after ${name} between the presses`, async () => {
      const t = await h.open({
        replies: {
          ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.0.0' })])),
          helper_state: { value: 'enabled' },
          batch: { value: [{ id: 'mapo', ok: true, message: 'Removed.' }] },
        },
        clock: Date.UTC(2025, 10, 15, 12),
      });
      try {
        await t.openSheet('mapo');
        await t.page.locator('#remove').click();
        assert.equal(await t.text('#remove'), 'Press again to remove');
        await step(t);
        await t.page.locator('#tabProducts').click();
        await t.page.clock.runFor(1000);
        await t.openSheet('mapo');
        assert.equal(await t.text('#remove'), 'Remove from this computer');
        await t.page.locator('#remove').click();
        assert.equal(await t.text('#remove'), 'Press again to remove');
        assert.equal(await t.count('batch'), 0);
      } finally {
        await t.close();
      }
    });
  }

  it('never moves the link: at rest, armed and while removing it keeps its place beside the buy row', async () => {
    const store = { mapo: { usd: 59, description: 'A compressor.', purchasable: true, page: '/products/mapo', lab: true } };
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' })]), { store_prices: { value: store } }),
        helper_state: { value: 'enabled' },
        batch: { hold: true },
      },
    });
    try {
      await t.openSheet('mapo');
      const place = () => t.page.locator('#remove').evaluate((b) => {
        const r = b.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top)];
      });
      const rest = await place();
      await t.page.locator('#remove').click();
      assert.deepEqual(await place(), rest);
      await t.page.locator('#remove').click();
      await t.settle();
      assert.equal(await t.text('#remove'), 'Removing');
      assert.deepEqual(await place(), rest);
      await t.settleCall('batch', [{ id: 'mapo', ok: false, message: 'It is in use.' }]);
      await t.settle();
    } finally {
      await t.close();
    }
  });

  it('shows the helper sentence and no second toast when the helper is not usable', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' })])),
        helper_state: { value: 'needs_approval' }, helper_register: { value: 'needs_approval' },
      },
    });
    try {
      await t.openSheet('mapo');
      await t.page.locator('#remove').click();
      await t.page.locator('#remove').click();
      await t.settle();
      assert.equal(await t.count('batch'), 0);
      assert.equal(await t.text('#toast'), `Turn on ZEV VAND in System Settings > General > Login Items, then try again. ${NOTE}`);
      assert.equal(await t.page.locator('#remove').isDisabled(), false);
    } finally {
      await t.close();
    }
  });
});

describe('install all', () => {
  const due = () => [
    h.row('mapo', { installed: '1.0.0' }), h.row('kelvo2', { installed: '1.0.0' }), h.row('vep', { installed: '1.0.0' }),
    h.row('yurk', { installed: '1.0.0', access: 'owners' }), h.row('pul2', { installed: '1.2.0' }),
  ];

  it('counts what is due, downloads in order, installs one id a call and names the failure', async () => {
    const rows = due();
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)),
        download: [
          { value: { ok: true, message: 'Downloaded.' } },
          { value: { ok: false, message: 'The download stopped. Check your internet connection.' } },
          { value: { ok: true, message: 'Downloaded.' } },
        ],
        helper_state: { value: 'enabled' },
        batch: { hold: true },
      },
    });
    try {
      const button = t.page.locator('#installAll');
      assert.equal(await t.text('#installAllText'), 'Update all (3)');
      await button.click();
      await t.settle();
      assert.equal(await t.text('#installAllText'), 'Installing 1 of 2: MAPO');
      assert.deepEqual((await t.calls('download')).map((c) => c.args.id), ['mapo', 'kelvo2', 'vep']);
      await t.openSheet('vep');
      assert.deepEqual(await action(t), { text: 'Waiting', disabled: true, quiet: 'Waiting its turn. VAND installs one plug-in at a time.' });
      await t.settleCall('batch', [{ id: 'mapo', ok: true, message: 'Installed.' }]);
      await t.settle();
      assert.equal(await t.text('#installAllText'), 'Installing 2 of 2: VEP');
      assert.deepEqual(await action(t), { text: 'Installing', disabled: true, quiet: 'Installing 2 of 2: VEP.' });
      await t.settleCall('batch', [{ id: 'vep', ok: true, message: 'Installed.' }]);
      await t.settle();
      await t.settle();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [
        { op: 'install', ids: ['mapo'] }, { op: 'install', ids: ['vep'] },
      ]);
      assert.equal(await t.text('#toast'), 'KELVO2: The download stopped. Check your internet connection.');
      assert.equal(await t.count('refresh'), 2);
      assert.equal(await button.isDisabled(), false);
      assert.equal(await t.page.locator('#installAll.filling').count(), 0);
    } finally {
      await t.close();
    }
  });

  // The label over its own fill and over the grey beyond it, from the colours the page draws with: the
  // fill's colour laid over the button's at the fill's opacity.
  it('keeps the running label readable over the fill and over the track', async () => {
    const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    const lum = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    const contrast = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
    const rgba = (css) => {
      const m = /rgba?\(([^)]*)\)/.exec(css);
      const [r, g, b, a = 1] = m[1].split(',').map(Number);
      return { rgb: [r, g, b], a };
    };
    const rows = [h.row('mapo', { installed: '1.0.0' }), h.row('kelvo2', { installed: '1.0.0' }),
      h.row('vep', { installed: '1.0.0' }), h.row('yurk', { installed: '1.0.0' })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)), download: { hold: true }, helper_state: { value: 'enabled' }, batch: { hold: true },
      },
    });
    try {
      await t.page.locator('#installAll').click();
      await t.settle();
      const states = [];
      const look = async () => {
        const c = await t.page.evaluate(() => {
          const style = (id) => getComputedStyle(document.getElementById(id));
          return {
            text: document.getElementById('installAllText').textContent,
            color: style('installAll').color,
            track: style('installAll').backgroundColor,
            fill: style('installAllFill').backgroundColor,
            width: document.getElementById('installAllFill').getBoundingClientRect().width,
          };
        });
        const track = rgba(c.track).rgb;
        const fill = rgba(c.fill);
        const under = fill.rgb.map((v, i) => fill.a * v + (1 - fill.a) * track[i]);
        const text = rgba(c.color).rgb;
        states.push({ text: c.text, width: c.width, overFill: contrast(text, under), overTrack: contrast(text, track) });
      };
      for (const want of ['Downloading 3 of 4', 'Installing 1 of 4: MAPO']) {
        for (let k = 0; k < 2; k++) {
          await t.settleCall('download', { ok: true, message: 'Downloaded.' });
          await t.settle();
        }
        await look();
        assert.equal(states.at(-1).text, want);
      }
      for (const s of states) {
        assert.ok(s.width > 10, `${s.text}: no fill drawn`);
        assert.ok(s.overFill >= 4.5, `${s.text}: contrast over the fill ${s.overFill.toFixed(2)}`);
        assert.ok(s.overTrack >= 4.5, `${s.text}: contrast over the track ${s.overTrack.toFixed(2)}`);
      }
    } finally {
      await t.close();
    }
  });

  it('sends no install while the helper is not usable and leaves Install on each sheet', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(due())),
        download: { value: { ok: true, message: 'Downloaded.' } },
        helper_state: { value: 'needs_approval' }, helper_register: { value: 'needs_approval' },
      },
    });
    try {
      await t.page.locator('#installAll').click();
      await t.settle();
      await t.settle();
      assert.equal(await t.count('batch'), 0);
      assert.equal(await t.text('#toast'), `Turn on ZEV VAND in System Settings > General > Login Items, then try again. ${NOTE}`);
      await t.openSheet('kelvo2');
      assert.equal((await action(t)).text, 'Install');
    } finally {
      await t.close();
    }
  });

  it('leaves owner-only updates out while signed out and names them at the end', async () => {
    const rows = [h.row('mapo', { installed: '1.0.0' }), h.row('yurk', { installed: '1.0.0', access: 'owners', name: 'YURK' })];
    const t = await h.open({
      replies: installsMapo(rows),
    });
    try {
      assert.equal(await t.text('#installAllText'), 'Update all (1)');
      await t.page.locator('#installAll').click();
      await t.settle();
      await t.settle();
      assert.equal(await t.text('#toast'), 'Done. Sign in to download YURK.');
      assert.deepEqual((await t.calls('download')).map((c) => c.args.id), ['mapo']);
    } finally {
      await t.close();
    }
  });

  it('reads Install all only for first installs and All up to date with nothing due', async () => {
    const me = { account: { name: 'Bo', email: 'bo@example.com', owned: ['jorp2'] }, message: null };
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('jorp2', { access: 'owners' }), h.row('mapo', { installed: '1.2.0' })])),
        account_state: { value: me },
      },
    });
    try {
      assert.equal(await t.text('#installAllText'), 'Install all (1)');
      await t.emit('account', { account: null, message: null });
      await t.settle();
      assert.equal(await t.text('#installAllText'), 'All up to date');
      assert.equal(await t.page.locator('#installAll').isDisabled(), true);
    } finally {
      await t.close();
    }
  });
});
