'use strict';

// The page's start, checks, list state, throttles, toast and its behaviour
// with missing, late, rejected or malformed replies.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const STARTED = 'ZEV VAND could not start. Quit it and open it again.';

function products() {
  return [
    h.row('mapo', { installed: '1.2.0' }),
    h.row('pul2', { installed: '1.0.0' }),
    h.row('vep'),
  ];
}

describe('start', () => {
  it('sends catalog, extras and vand_state together before any answer', async () => {
    const t = await h.open({
      replies: {
        catalog: { hold: true }, extras: { hold: true }, vand_state: { hold: true },
      },
    });
    try {
      assert.deepEqual((await t.names()).sort(), ['catalog', 'extras', 'vand_state']);
      await t.settleCall('vand_state', h.VAND);
      await t.settleCall('extras', h.EXTRAS);
      await t.settleCall('catalog', h.view(products()));
      await t.settle();
      assert.equal(await t.text('#version'), '1.0.21');
      assert.equal(await t.page.locator('#version').getAttribute('title'), 'ZEV VAND 1.0.21');
      assert.equal(await t.page.locator('#grid .card').count(), 3 + 4);
      assert.deepEqual(t.errors, []);
      assert.deepEqual(await t.violations(), []);
    } finally {
      await t.close();
    }
  });

  it('draws the list in a window that paints no frame', async () => {
    const t = await h.open({ frames: false, replies: h.listReplies(h.view(products())) });
    try {
      await t.page.waitForFunction(() => document.querySelectorAll('#grid .card').length === 3 + 4,
        null, { polling: 20, timeout: 5000 });
      assert.equal(await t.text('#version'), '1.0.21');
      assert.ok((await t.names()).includes('refresh'));
      assert.deepEqual(t.errors, []);
    } finally {
      await t.close();
    }
  });

  const failures = [
    ['catalog rejected', { reject: 'Command catalog not allowed by ACL' }],
    ['catalog answers a text', { value: 'nonsense' }],
    ['catalog answers null', { value: null }],
  ];
  for (const [name, reply] of failures) {
    it(`shows only the start failure heading when ${name}`, async () => {
      const t = await h.open({ replies: { ...h.listReplies(h.view(products())), catalog: reply } });
      try {
        assert.equal(await t.text('#sheet'), STARTED);
        assert.equal(await t.page.locator('#sheet > *').count(), 1);
        assert.equal(await t.visible('#grid'), false);
        const sent = await t.names();
        for (const cmd of ['refresh', 'store_prices', 'account_state', 'plugin_reports']) {
          assert.ok(!sent.includes(cmd), `${cmd} must not be sent`);
        }
      } finally {
        await t.close();
      }
    });
  }

  // The window's picture of the room goes when the page says it has drawn itself: only once the products
  // are in the room, or the start's failure on the screen.
  it('says it has drawn itself only once the products, or the start failure, are painted', async () => {
    for (const [catalog, drawnWith] of [[h.view(products()), '7 cards'], [null, STARTED]]) {
      const t = await h.open({
        replies: { catalog: { hold: true }, extras: { hold: true }, vand_state: { hold: true } },
      });
      try {
        await t.page.evaluate(() => {
          window.__drawn = [];
          window.addEventListener('vand:drawn', () => window.__drawn.push(
            document.querySelector('#sheet:not([hidden]) h1')?.textContent
              ?? `${document.querySelectorAll('#grid .card').length} cards`));
        });
        await t.settleCall('vand_state', h.VAND);
        await t.settleCall('extras', h.EXTRAS);
        await t.settle();
        assert.deepEqual(await t.page.evaluate(() => window.__drawn), [], 'nothing drawn before the list');
        await t.settleCall('catalog', catalog);
        await t.page.waitForFunction(() => window.__drawn.length > 0, null, { polling: 20, timeout: 5000 });
        await t.settle();
        assert.deepEqual(await t.page.evaluate(() => window.__drawn), [drawnWith]);
      } finally {
        await t.close();
      }
    }
  });

  it('draws the room only when vand_state has answered too, so a later answer is never overwritten', async () => {
    const offer = { ...h.VAND, update: { version: '1.1.0', note: '' } };
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), vand_state: [{ hold: true }, { value: offer }] },
    });
    try {
      assert.equal(await t.page.locator('#grid .card').count(), 0);
      assert.equal(await t.count('refresh'), 0);
      await t.settleCall('vand_state', h.VAND);
      await t.settle();
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      // The first check's answer offers the update and stays.
      assert.equal(await t.text('#version'), '1.0.21, update ready');
      assert.equal(await t.page.locator('#tabSettings').getAttribute('title'), 'ZEV VAND update ready');
    } finally {
      await t.close();
    }
  });

  it('drops a vand_state answer that a later one overtook', async () => {
    const offer = { ...h.VAND, update: { version: '1.1.0', note: '' } };
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      await t.reply('vand_state', { hold: true });
      await t.page.evaluate(() => { window.__m.vandState(); window.__m.vandState(); });
      await t.page.evaluate((v) => window.__fake.held.filter((x) => x.cmd === 'vand_state')[1].resolve(v), offer);
      await t.settle();
      await t.settleCall('vand_state', h.VAND);
      await t.settle();
      assert.equal(await t.text('#version'), '1.0.21, update ready');
    } finally {
      await t.close();
    }
  });

  it('draws the room with an empty version label when vand_state fails', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), vand_state: { reject: 'broken' } } });
    try {
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      assert.equal(await t.text('#version'), '');
    } finally {
      await t.close();
    }
  });
});

describe('refused first view and the first check', () => {
  it('shows the waiting welcome, sends one refresh and nothing else until a list arrives', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), catalog: { value: h.refused() }, refresh: { hold: true } },
    });
    try {
      assert.match(await t.text('#sheet'), /Welcome to ZEV VAND/);
      assert.match(await t.text('#sheet'), /Getting your products/);
      assert.equal(await t.count('refresh'), 1);
      // The check fails to bring a list: the welcome returns with the check's notice.
      await t.settleCall('refresh', h.refused('first_run', { notice: 'VAND could not reach the site.', notice_kind: 'offline' }));
      await t.settle();
      assert.match(await t.text('#sheet'), /Connect to the internet so VAND can get your ZEV AUDIO products/);
      assert.equal(await t.count('refresh'), 1);
      for (const cmd of ['store_prices', 'account_state', 'plugin_reports']) {
        assert.equal(await t.count(cmd), 0, cmd);
      }
      // Try again brings the list: the room is drawn, its calls go out, no second check starts.
      await t.reply('refresh', { value: h.view(products()) });
      await t.page.getByRole('button', { name: 'Try again' }).click();
      await t.settle();
      assert.equal(await t.count('refresh'), 2);
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      assert.equal(await t.visible('#sheet'), false);
      for (const cmd of ['store_prices', 'account_state', 'plugin_reports']) {
        assert.equal(await t.count(cmd), 1, cmd);
      }
    } finally {
      await t.close();
    }
  });

  it('draws the room from the first check without sending a second refresh', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), catalog: { value: h.refused() } } });
    try {
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      assert.equal(await t.count('refresh'), 1);
      for (const cmd of ['store_prices', 'account_state', 'plugin_reports']) {
        assert.equal(await t.count(cmd), 1, cmd);
      }
    } finally {
      await t.close();
    }
  });

  it('ignores focus before the first list and keeps the welcome on Products', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), catalog: { value: h.refused() }, refresh: { value: h.refused() } },
    });
    try {
      await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await t.settle();
      for (const cmd of ['plugin_reports', 'account_state']) assert.equal(await t.count(cmd), 0, cmd);
      await t.page.locator('#tabSettings').click();
      assert.equal(await t.text('#sheet .sheet-head'), 'Settings');
      await t.page.locator('#tabProducts').click();
      assert.equal(await t.text('#sheet .sheet-head'), 'Welcome to ZEV VAND');
      assert.equal(await t.visible('#sheet'), true);
      assert.ok(await t.page.getByRole('button', { name: 'Try again' }).isVisible());
    } finally {
      await t.close();
    }
  });

  it('names an untrusted list in the welcome heading and gives its refusal', async () => {
    const bad = h.refused('untrusted');
    const t = await h.open({ replies: { ...h.listReplies(bad), refresh: { value: bad } } });
    try {
      assert.match(await t.text('#sheet .sheet-head'), /VAND could not load your products/);
      assert.match(await t.text('#sheet'), /could not confirm its product info came from ZEV AUDIO/);
    } finally {
      await t.close();
    }
  });
});

describe('checks', () => {
  it('runs one check at a time; Settings shows it and is drawn again at its end', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), refresh: { hold: true } } });
    try {
      assert.equal(await t.count('refresh'), 1);
      await t.page.locator('#tabSettings').click();
      const btn = t.page.getByRole('button', { name: /Check/ });
      assert.equal(await btn.textContent(), 'Checking');
      assert.equal(await btn.isDisabled(), true);
      await t.page.evaluate(() => { window.__m.checkNow(); window.__m.checkNow(); });
      assert.equal(await t.count('refresh'), 1);
      await t.settleCall('refresh', h.view(products()));
      await t.settle();
      assert.equal(await btn.textContent(), 'Check now');
      // A press and a second press while it runs: one refresh.
      await btn.click();
      assert.equal(await btn.textContent(), 'Checking');
      await t.page.evaluate(() => window.__m.checkNow());
      assert.equal(await t.count('refresh'), 2);
      await t.settleCall('refresh', h.view(products()));
      await t.settle();
      assert.equal(await btn.isDisabled(), false);
    } finally {
      await t.close();
    }
  });

  it('ends a failed refresh without the later steps and stays usable', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), refresh: { reject: 'boom' } } });
    try {
      assert.equal(await t.count('vand_state'), 1);
      await t.page.locator('#tabSettings').click();
      await t.page.getByRole('button', { name: 'Check now' }).click();
      await t.settle();
      assert.equal(await t.count('refresh'), 2);
      assert.equal(await t.count('vand_state'), 1);
      assert.equal(await t.page.getByRole('button', { name: 'Check now' }).isDisabled(), false);
    } finally {
      await t.close();
    }
  });

  it('leaves grid and rack untouched for a list with the same signature and rebuilds them for a changed one', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      const mark = () => t.page.evaluate(() => {
        window.__rows = window.__m.S.rows;
        window.__card = document.querySelector('#grid .card');
        window.__unit = document.querySelector('#column .unit');
      });
      const same = () => t.page.evaluate(() => window.__m.S.rows === window.__rows &&
        document.querySelector('#grid .card') === window.__card && document.querySelector('#column .unit') === window.__unit);
      await mark();
      const sameSig = products();
      sameSig[0].note = 'Another note, same versions.';
      sameSig[2].name = 'Renamed';
      await t.reply('refresh', { value: h.view(sameSig, { checked: '2025-11-16T10:00:00Z' }) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await same(), true);
      assert.equal(await t.page.evaluate(() => window.__m.S.feed.checked), '2025-11-16T10:00:00Z');

      const changed = products();
      changed[2] = h.row('vep', { installed: '1.2.0' });
      await t.reply('refresh', { value: h.view(changed) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await same(), false);
      assert.equal(await t.page.locator('#column .unit').count(), 3);
      // Drawn in place: what did not change keeps its node.
      assert.equal(await t.page.evaluate(() => document.querySelector('#grid .card') === window.__card), true);

      // The generated time is part of the signature: the same rows of a newer list replace the held ones.
      await mark();
      await t.reply('refresh', { value: h.view(changed, { generated: '2025-11-04T09:00:00Z' }) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await t.page.evaluate(() => window.__m.S.rows !== window.__rows), true);
    } finally {
      await t.close();
    }
  });

  it('keeps the rows on screen for a refused view after a list and follows its can_install', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      assert.equal(await t.page.locator('#installAll').isDisabled(), false);
      await t.reply('refresh', { value: h.refused('untrusted', { notice: 'The site sent a damaged list.', notice_kind: 'refused' }) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      assert.equal(await t.page.locator('#column .unit').count(), 2);
      assert.equal(await t.visible('#sheet'), false);
      assert.equal(await t.page.locator('#installAll').isDisabled(), true);
    } finally {
      await t.close();
    }
  });
});

describe('throttles', () => {
  it('reads notes on focus at most every 20 s and asks for no account while signed out', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())), clock: Date.UTC(2025, 10, 15, 12) });
    const focus = () => t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    try {
      assert.equal(await t.count('plugin_reports'), 1);
      assert.equal(await t.count('account_state'), 1);
      await t.page.clock.runFor(21000);
      await focus();
      await t.page.clock.runFor(5000);
      await focus();
      await t.settle();
      assert.equal(await t.count('plugin_reports'), 2);
      assert.equal(await t.count('account_state'), 1);
    } finally {
      await t.close();
    }
  });

  it('refreshes a signed-in account on focus at most every 60 s', async () => {
    const me = { account: { name: 'Ana', email: 'ana@example.com', owned: ['mapo'] }, message: null };
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), account_state: { value: me } },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    const focus = () => t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    try {
      // The start read and the check's forced read.
      assert.equal(await t.count('account_state'), 2);
      await t.page.clock.runFor(30000);
      await focus();
      await t.settle();
      assert.equal(await t.count('account_state'), 2);
      await t.page.clock.runFor(31000);
      await focus();
      await t.settle();
      assert.equal(await t.count('account_state'), 3);
    } finally {
      await t.close();
    }
  });
});

describe('store prices', () => {
  it('keeps a longer held description and takes every other field', async () => {
    const long = 'A long description of MAPO that the page already shows in its info sheet.';
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(products())),
        extras: { value: { ...h.EXTRAS, store: { mapo: { description: long, purchasable: false } } } },
        store_prices: { value: { mapo: { usd: 59, description: 'Short tagline', purchasable: true }, vep: { usd: 35.4, description: 'Vep' } } },
      },
    });
    try {
      const mapo = t.page.locator('#grid .cell', { has: t.page.locator('[data-id="mapo"]') });
      assert.equal(await mapo.locator('.chip').textContent(), '$59');
      assert.equal(await mapo.locator('.chip').getAttribute('role'), 'link');
      await mapo.locator('.card').click();
      assert.equal(await t.text('#infoDesc'), long);
    } finally {
      await t.close();
    }
  });
});

describe('toast', () => {
  it('shows a text 4.2 s from its own start, restarted by a newer text, then fades out', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())), clock: Date.UTC(2025, 10, 15, 12) });
    try {
      await t.page.evaluate(() => window.__m.toast('First'));
      await t.page.clock.runFor(3000);
      await t.page.evaluate(() => window.__m.toast('Second'));
      assert.equal(await t.text('#toast'), 'Second');
      await t.page.clock.runFor(4100);
      assert.equal(await t.visible('#toast'), true);
      await t.page.clock.runFor(100 + 200);
      assert.equal(await t.visible('#toast'), true, 'still fading out');
      await t.page.clock.runFor(100);
      assert.equal(await t.visible('#toast'), false);
      await t.page.evaluate(() => { window.__m.toast('Third'); window.__m.toast(''); });
      assert.equal(await t.visible('#toast'), false);
      assert.equal(await t.page.locator('#toast').getAttribute('aria-live'), 'polite');
    } finally {
      await t.close();
    }
  });
});

describe('bad replies', () => {
  const cases = [
    ['extras rejected', { extras: { reject: 'no extras' } }],
    ['extras malformed', { extras: { value: [1, 2] } }],
    ['store, account and notes rejected', {
      store_prices: { reject: 'x' }, account_state: { reject: 'x' }, plugin_reports: { reject: 'x' },
    }],
    ['store, account and notes malformed', {
      store_prices: { value: ['mapo'] }, account_state: { value: 'who' }, plugin_reports: { value: { off: 'yes', reports: 'none' } },
    }],
    ['store, account and notes never answer', {
      store_prices: { never: true }, account_state: { never: true }, plugin_reports: { never: true },
    }],
    ['refresh malformed', { refresh: { value: { rows: 'none' } } }],
    ['refresh never answers', { refresh: { never: true } }],
    ['catalog rows with junk', {
      catalog: { value: h.view([null, { id: 5 }, { name: 'no id' }, ...products(), products()[0]]) },
    }],
  ];
  for (const [name, replies] of cases) {
    it(`stays usable when ${name}`, async () => {
      const t = await h.open({ replies: { ...h.listReplies(h.view(products())), ...replies } });
      try {
        assert.equal(await t.page.locator('#grid .card').count(), 7);
        await t.page.locator('#tabSettings').click();
        assert.match(await t.text('#sheet .sheet-head'), /Settings/);
        await t.page.locator('#tabProducts').click();
        await t.page.locator('#grid [data-id="vep"]').click();
        assert.equal(await t.text('#infoName'), 'VEP');
        assert.deepEqual(t.errors, []);
      } finally {
        await t.close();
      }
    });
  }

  it('applies replies that arrive late and out of order', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(products())),
        catalog: { hold: true }, extras: { hold: true }, store_prices: { hold: true }, refresh: { hold: true },
      },
    });
    try {
      await t.settleCall('catalog', h.view(products()));
      await t.settle();
      assert.equal(await t.page.locator('#grid .card').count(), 0);
      await t.settleCall('extras', h.EXTRAS);
      await t.settle();
      assert.equal(await t.page.locator('#grid .card').count(), 7);
      const changed = [...products(), h.row('kelvo2', { installed: '1.2.0' })];
      await t.settleCall('refresh', h.view(changed));
      await t.settle();
      await t.settleCall('store_prices', { kelvo2: { usd: 49, description: 'K' } });
      await t.settle();
      assert.equal(await t.text('#grid .cell:has([data-id="kelvo2"]) .chip'), '$49');
      assert.equal(await t.page.locator('#column .unit').count(), 3);
    } finally {
      await t.close();
    }
  });

  it('shows names and texts with markup characters as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">MAPO & <b>co</b>';
    const rows = [h.row('mapo', { name: evil, installed: '1.2.0' })];
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)),
        store_prices: { value: { mapo: { usd: 10, description: '<script>window.__pwned=2</script>desc', purchasable: false } } },
      },
    });
    try {
      assert.equal(await t.text('#grid [data-id="mapo"] .name'), evil);
      assert.equal(await t.page.locator('#grid [data-id="mapo"] .name img').count(), 0);
      assert.equal(await t.page.locator('#grid [data-id="mapo"]').getAttribute('aria-label'), `${evil}, $10`);
      await t.emit('account', { account: null, message: '<i>sign-in cancelled</i>' });
      assert.equal(await t.text('#toast'), '<i>sign-in cancelled</i>');
      await t.page.locator('#grid [data-id="mapo"]').click();
      assert.equal(await t.text('#infoName'), evil);
      assert.equal(await t.text('#infoDesc'), '<script>window.__pwned=2</script>desc');
      assert.equal(await t.page.evaluate(() => window.__pwned), undefined);
    } finally {
      await t.close();
    }
  });
});
