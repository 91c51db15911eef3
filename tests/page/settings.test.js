'use strict';

// Settings: its six rows, the application's own update, Remove all and the
// plug-ins' notes.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const NOTE = "macOS calls this switch Allow in the Background. ZEV VAND's installer tool only runs while it installs or removes plug-ins, then it stops.";
const OFFER = { ...h.VAND, update: { version: '1.1.0', note: 'Faster start.\nNew icons.' } };

const rowOf = (t, title) => t.page.evaluate((want) => {
  const r = [...document.querySelectorAll('#sheet .srow')].find((x) => x.querySelector('.stitle').textContent === want);
  if (!r) return null;
  return {
    lines: [...r.querySelectorAll('.sline')].map((l) => (l.classList.contains('warn') ? `! ${l.textContent}` : l.textContent)),
    buttons: [...r.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`),
  };
}, title);

const press = (t, text) => t.page.locator('#sheet button', { hasText: text }).click();

describe('rows', () => {
  it('lists six rows with the list state, the version, what is installed and the notes', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.0.0' }), h.row('vep')];
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      await t.page.locator('#tabSettings').click();
      assert.deepEqual(await t.page.locator('#sheet .stitle').allTextContents(),
        ['Latest versions', 'ZEV VAND', 'Plug-ins on this computer', 'Updates', 'Privacy', 'Plug-in notes']);
      assert.deepEqual(await rowOf(t, 'Latest versions'),
        { lines: ['Product info from 3 Nov. Last checked 15 Nov.'], buttons: ['Check now'] });
      assert.deepEqual(await rowOf(t, 'ZEV VAND'), { lines: ['Version 1.0.21.'], buttons: [] });
      assert.deepEqual(await rowOf(t, 'Plug-ins on this computer'), {
        lines: ['2 installed: MAPO, PUL2.', 'Removing never touches presets or licences.'], buttons: ['Remove all'],
      });
      assert.deepEqual((await rowOf(t, 'Plug-in notes')).buttons, ['Clear notes', 'Turn off']);
    } finally {
      await t.close();
    }
  });

  // The list of installed names wraps where it must, but never inside a name of two words. Each list puts
  // the two-word names at other places, so that one of them meets the end of a line.
  it('never breaks a product name across lines in the list of installed plug-ins', async () => {
    const names = ['ZEV GANTO', 'MAPO', 'KELVO 2', 'YURK', 'ZEV TANDEL', 'PUL 2', 'SARN UL', 'JORP 2', 'WEMBO 2', 'VEP', 'FOSK'];
    for (let shift = 0; shift < names.length; shift++) {
      const order = [...names.slice(shift), ...names.slice(0, shift)];
      // Ids the page has no place for keep the list's own order.
      const rows = order.map((name, i) => h.row(`p${i}`, { name, installed: '1.2.0' }));
      const t = await h.open({ replies: h.listReplies(h.view(rows)) });
      try {
        await t.page.locator('#tabSettings').click();
        // The lines each name's letters lie on, read from the text itself, whatever elements hold it.
        const seen = await t.page.evaluate((list) => {
          const line = [...document.querySelectorAll('#sheet .sline')].find((l) => l.textContent.includes(' installed: '));
          const nodes = [];
          let at = 0;
          for (const w = document.createTreeWalker(line, window.NodeFilter.SHOW_TEXT); w.nextNode();) {
            nodes.push({ node: w.currentNode, start: at });
            at += w.currentNode.length;
          }
          const point = (i, end) => {
            const n = nodes.find((x) => (end ? x.start < i && i <= x.start + x.node.length : x.start <= i && i < x.start + x.node.length));
            return [n.node, i - n.start];
          };
          const text = line.textContent;
          const lines = (r) => new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size;
          const whole = document.createRange();
          whole.selectNodeContents(line);
          const out = { text, lines: lines(whole), names: {} };
          let from = 0;
          for (const name of list) {
            const i = text.indexOf(name, from);
            from = i + name.length;
            const r = document.createRange();
            r.setStart(...point(i, false));
            r.setEnd(...point(i + name.length, true));
            out.names[name] = lines(r);
          }
          return out;
        }, order);
        assert.equal(seen.text, `11 installed: ${order.join(', ')}.`);
        assert.ok(seen.lines >= 2, `the list fits one line, which proves nothing: ${seen.text}`);
        for (const name of names) assert.equal(seen.names[name], 1, `${name} breaks in: ${seen.text}`);
      } finally {
        await t.close();
      }
    }
  });

  it("names the site's host in the Privacy row, whatever addresses the store's pages have", async () => {
    const store = { mapo: { usd: 59, description: 'A compressor.', purchasable: true, page: '/products/mapo', lab: true } };
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')]), { store_prices: { value: store } }) });
    try {
      await t.page.locator('#tabSettings').click();
      assert.deepEqual((await rowOf(t, 'Privacy')).lines, ['VAND sends no usage data.',
        'When you are signed in, VAND asks zevaudio.example what you own each time you open it or switch back to it.']);
    } finally {
      await t.close();
    }
  });

  it('writes a stale list with its notice', async () => {
    const t = await h.open({
      replies: h.listReplies(h.view([h.row('mapo')], { stale: true, notice: 'VAND could not reach zevaudio.example.', notice_kind: 'offline' })),
    });
    try {
      await t.page.locator('#tabSettings').click();
      assert.deepEqual((await rowOf(t, 'Latest versions')).lines,
        ['Product info from 3 Nov, out of date. Last checked 15 Nov.', '! VAND could not reach zevaudio.example.']);
      assert.deepEqual((await rowOf(t, 'Plug-ins on this computer')).buttons, ['Remove all (off)']);
    } finally {
      await t.close();
    }
  });

  it('says there is no product info before a first list', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.refused()), refresh: { value: h.refused() } } });
    try {
      await t.page.locator('#tabSettings').click();
      assert.deepEqual((await rowOf(t, 'Latest versions')).lines, ['No product info yet. Not checked yet.']);
      assert.deepEqual(await rowOf(t, 'Plug-ins on this computer'), {
        lines: ['None installed.', 'Removing never touches presets or licences.'], buttons: ['Remove all (off)'],
      });
    } finally {
      await t.close();
    }
  });
});

describe('own update', () => {
  it('runs through download, check and install to Restarting', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo')])), vand_state: { value: OFFER },
        helper_state: { value: 'enabled' }, update_vand: { hold: true },
      },
    });
    try {
      await t.page.locator('#tabSettings').click();
      assert.deepEqual(await rowOf(t, 'ZEV VAND'), {
        lines: ['Version 1.0.21.', 'Version 1.1.0 is ready.', 'Faster start.\nNew icons.'], buttons: ['Update'],
      });
      await press(t, 'Update');
      await t.settle();
      assert.equal(await t.count('update_vand'), 1);
      assert.equal(await t.page.locator('#sheet button.gold').first().textContent(), 'Downloading');
      const steps = [
        [{ phase: 'download', done: 5, total: 20 }, 'Downloading 25%'],
        [{ phase: 'check', done: 20, total: 20 }, 'Checking'],
        [{ phase: 'install', done: 0, total: 0 }, 'Installing'],
      ];
      for (const [p, want] of steps) {
        await t.emit('vand-download', p);
        assert.equal(await t.page.locator('#sheet button.gold').first().textContent(), want);
        assert.equal(await t.page.locator('#sheet button.gold').first().isDisabled(), true);
      }
      await t.settleCall('update_vand', { ok: true, message: 'ZEV VAND 1.1.0 is installed. VAND restarts now.' });
      await t.settle();
      assert.deepEqual(await rowOf(t, 'ZEV VAND'), {
        lines: ['Version 1.0.21.', 'Version 1.1.0 is ready.', 'Faster start.\nNew icons.', 'ZEV VAND 1.1.0 is installed. VAND restarts now.'],
        buttons: ['Restarting (off)'],
      });
    } finally {
      await t.close();
    }
  });

  it('shows the Login Items sentence for a helper that needs approval, and a fixed sentence for a rejection', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo')])), vand_state: { value: OFFER },
        helper_state: [{ value: 'needs_approval' }, { value: 'enabled' }], helper_register: { value: 'needs_approval' },
        update_vand: { reject: 'Command update_vand not allowed by ACL' },
      },
    });
    try {
      await t.page.locator('#tabSettings').click();
      await press(t, 'Update');
      await t.settle();
      assert.equal(await t.count('update_vand'), 0);
      let row = await rowOf(t, 'ZEV VAND');
      assert.equal(row.lines.at(-1), `! Turn on ZEV VAND in System Settings > General > Login Items, then press Update again. ${NOTE}`);
      assert.deepEqual(row.buttons, ['Update']);
      await press(t, 'Update');
      await t.settle();
      row = await rowOf(t, 'ZEV VAND');
      assert.equal(row.lines.at(-1), '! The update did not start. Nothing was changed. Open Settings and press Update to try again.');
      assert.deepEqual(row.buttons, ['Update']);
    } finally {
      await t.close();
    }
  });
});

describe('remove all', () => {
  it('arms, falls back after 5 s, and on the second press removes and names the failures', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.0.0' }), h.row('vep', { installed: '1.0.0' })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)),
        helper_state: { value: 'enabled' },
        batch: { value: [
          { id: 'mapo', ok: true, message: 'Removed.' },
          { id: 'pul2', ok: false, message: 'The helper could not remove PUL2.' },
          { id: 'vep', ok: true, message: 'Removed.' },
        ] },
      },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      await t.page.locator('#tabSettings').click();
      await press(t, 'Remove all');
      assert.deepEqual((await rowOf(t, 'Plug-ins on this computer')).buttons, ['Press again to remove 3']);
      await t.page.clock.runFor(5100);
      assert.deepEqual((await rowOf(t, 'Plug-ins on this computer')).buttons, ['Remove all']);
      await press(t, 'Remove all');
      await press(t, 'Press again');
      await t.settle();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [{ op: 'uninstall', ids: ['mapo', 'pul2', 'vep'] }]);
      assert.equal(await t.text('#toast'), '1 could not be removed: The helper could not remove PUL2.');
      assert.equal(await t.text('#sheet .sheet-head'), 'Settings');
    } finally {
      await t.close();
    }
  });

  it('stays armed while Settings is drawn again for the same products, and not for others or after leaving', async () => {
    const three = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.0.0' }), h.row('vep', { installed: '1.0.0' })];
    const two = three.slice(0, 2);
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(three)),
        helper_state: { value: 'enabled' },
        batch: { value: [{ id: 'mapo', ok: true, message: 'Removed.' }, { id: 'pul2', ok: true, message: 'Removed.' }] },
      },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      const button = async () => (await rowOf(t, 'Plug-ins on this computer')).buttons;
      const checkNow = async (v) => {
        await t.reply('refresh', { value: h.view(v) });
        await press(t, 'Check now');
        await t.settle();
      };
      await t.page.locator('#tabSettings').click();
      await press(t, 'Remove all');
      await checkNow(three);
      assert.deepEqual(await button(), ['Press again to remove 3']);
      // The list changed: the armed press named other products.
      await checkNow(two);
      assert.deepEqual(await button(), ['Remove all']);
      await press(t, 'Remove all');
      await t.page.locator('#tabProducts').click();
      await t.page.clock.runFor(1000);
      await t.page.locator('#tabSettings').click();
      await t.page.clock.runFor(1000);
      assert.deepEqual(await button(), ['Remove all']);
      await press(t, 'Remove all');
      await press(t, 'Press again');
      await t.settle();
      assert.deepEqual((await t.calls('batch')).map((c) => c.args), [{ op: 'uninstall', ids: ['mapo', 'pul2'] }]);
    } finally {
      await t.close();
    }
  });

  it('says nothing was removed when the helper is not usable', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo', { installed: '1.2.0' })])),
        helper_state: { value: 'missing' }, helper_register: { value: 'missing' }, helper_problem: { value: null },
      },
    });
    try {
      await t.page.locator('#tabSettings').click();
      await press(t, 'Remove all');
      await press(t, 'Press again');
      await t.settle();
      assert.equal(await t.count('batch'), 0);
      assert.equal(await t.text('#toast'), 'Nothing was removed.');
    } finally {
      await t.close();
    }
  });
});

describe('notes', () => {
  it('turns notes off and on, clears them, and toasts only what succeeded', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo')])),
        reports_setting: [{ value: true }, { value: true }, { reject: 'broken' }, { value: true }],
        plugin_reports: [{ value: { off: false, reports: [] } }, { value: { off: true, reports: [] } },
          { value: { off: false, reports: [] } }, { value: { off: false, reports: [] } }, { value: { off: false, reports: [] } }],
      },
    });
    try {
      await t.page.locator('#tabSettings').click();
      await press(t, 'Turn off');
      await t.settle();
      assert.equal(await t.text('#toast'), 'Notes are off.');
      assert.deepEqual(await rowOf(t, 'Plug-in notes'),
        { lines: ['Off. ZEV plug-ins leave no notes on this computer.'], buttons: ['Turn on'] });
      await press(t, 'Turn on');
      await t.settle();
      assert.equal(await t.text('#toast'), 'Notes are on.');
      assert.deepEqual((await rowOf(t, 'Plug-in notes')).buttons, ['Clear notes', 'Turn off']);
      await t.page.evaluate(() => window.__m.toast(''));
      await press(t, 'Turn off');
      await t.settle();
      assert.equal(await t.visible('#toast'), false);
      await press(t, 'Clear notes');
      await t.settle();
      assert.equal(await t.text('#toast'), 'Notes cleared.');
      assert.deepEqual((await t.calls('reports_setting')).map((c) => c.args.action), ['off', 'on', 'off', 'clear']);
    } finally {
      await t.close();
    }
  });
});
