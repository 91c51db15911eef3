'use strict';

// Redrawing in place (nothing visible changes, pictures are never loaded
// again), a list that is held but empty, and the order of a check's steps.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const ANA = { account: { name: 'Ana', email: 'ana@example.com', owned: ['mapo', 'vep'] }, message: null };

function products() {
  return [
    h.row('mapo', { installed: '1.2.0' }),
    h.row('pul2', { installed: '1.0.0' }),
    h.row('vep', { access: 'owners' }),
    h.row('kelvo2'),
  ];
}

// Marks every picture of the grid and the rack and records every change of
// their children and of a picture's address from now on.
function watch(t) {
  return t.page.evaluate(() => {
    window.__changes = [];
    let n = 0;
    for (const img of document.querySelectorAll('#grid img, #column img')) img.dataset.mark = String(++n);
    const log = (list) => {
      for (const m of list) {
        window.__changes.push(`${m.type} ${m.attributeName || ''} ${m.target.className || m.target.id}`);
      }
    };
    const o = new MutationObserver(log);
    for (const id of ['grid', 'column']) {
      o.observe(document.getElementById(id), { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'alt', 'aria-label', 'title'] });
    }
    window.__observer = o;
    return n;
  });
}

// A price chip reads "Buy" under the pointer and its price again after: that change is meant.
const changes = (t) => t.page.evaluate(() => window.__changes.filter((c) => !c.endsWith('chip buy')));

const marks = (t, sel = '#grid img, #column img') => t.page.evaluate((s) => [...document.querySelectorAll(s)]
  .map((i) => i.dataset.mark || 'new'), sel);

describe('redraw in place', () => {
  it('changes nothing on screen when Sign in, a price chip or an account read change nothing visible', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(products())),
        store_prices: { value: { kelvo2: { usd: 59, purchasable: true, description: 'K' } } },
        sign_in: { reject: 'Signing in is not available yet.' },
        open_store: { reject: 'VAND could not open the store page.' },
      },
    });
    try {
      const n = await watch(t);
      assert.ok(n > 10);
      await t.page.locator('#signIn').click();
      await t.settle();
      assert.equal(await t.text('#toast'), 'Signing in is not available yet.');
      await t.page.locator('#grid .cell:has([data-id="kelvo2"]) .chip').click();
      await t.page.mouse.move(5, 740);
      await t.settle();
      await t.emit('account', { account: null, message: null });
      await t.settle();
      assert.deepEqual(await changes(t), []);
      assert.ok((await marks(t)).every((m) => m !== 'new'));
      // No card lost its button next to a chip that stays.
      const cells = await t.page.locator('#grid .cell').evaluateAll((cs) => cs.map((c) => {
        const r = c.querySelector('.card').getBoundingClientRect();
        return r.width > 300 && getComputedStyle(c).opacity === '1' && getComputedStyle(c.querySelector('.card')).visibility === 'visible';
      }));
      assert.ok(cells.length > 0 && cells.every(Boolean));
    } finally {
      await t.close();
    }
  });

  it('changes only what a new account shows and keeps every picture', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      await watch(t);
      const cellOf = (id) => t.page.evaluate((i) => {
        window.__cells = window.__cells || {};
        const c = document.querySelector(`#grid [data-id="${i}"]`).parentElement;
        const same = window.__cells[i] === c;
        window.__cells[i] = c;
        return same;
      }, id);
      for (const id of ['mapo', 'pul2', 'vep', 'kelvo2']) await cellOf(id);
      await t.emit('account', ANA);
      await t.settle();
      // Owned chips on mapo and vep; pul2 leaves the rack, kelvo2 is untouched.
      assert.equal(await cellOf('kelvo2'), true);
      assert.equal(await cellOf('mapo'), false);
      assert.deepEqual(await t.page.locator('#column .unit').evaluateAll((u) => u.map((x) => x.dataset.id)), ['mapo']);
      assert.ok((await marks(t, '#grid img, #column .unit img')).every((m) => m !== 'new'), 'a picture was loaded again');
      assert.equal(await t.text('#grid .cell:has([data-id="mapo"]) .chip'), 'Owned');
    } finally {
      await t.close();
    }
  });

  it('keeps a running download on its line when the rack is drawn again', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      await t.page.evaluate(() => { window.__m.change.dl('kelvo2', { busy: true }, true); });
      await t.emit('download', { id: 'kelvo2', phase: 'download', done: 1, total: 4 });
      const line = '#column .unit[data-id="mapo"] .prog';
      assert.equal(await t.page.locator(line).evaluate((p) => p.classList.contains('on')), true);
      await t.emit('account', { account: null, message: null });
      await t.settle();
      assert.equal(await t.page.locator(line).evaluate((p) => [p.classList.contains('on'), p.style.width].join()), 'true,25%');
    } finally {
      await t.close();
    }
  });
});

describe('a held empty list', () => {
  it('keeps Settings showing through checks and sends the first list calls once', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([])) });
    try {
      await t.page.locator('#tabSettings').click();
      for (let i = 0; i < 2; i++) {
        await t.page.getByRole('button', { name: 'Check now' }).click();
        await t.settle();
      }
      assert.equal(await t.count('refresh'), 3);
      assert.equal(await t.text('#sheet .sheet-head'), 'Settings');
      assert.equal(await t.visible('#sheet'), true);
      assert.equal(await t.page.locator('#tabSettings').getAttribute('aria-selected'), 'true');
      for (const cmd of ['store_prices', 'account_state', 'plugin_reports']) assert.equal(await t.count(cmd), 1, cmd);
    } finally {
      await t.close();
    }
  });

  it('shows the first products of a later list without sending the first calls again', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([])) });
    try {
      assert.equal(await t.page.locator('#grid .card').count(), 0);
      await t.reply('refresh', { value: h.view(products()) });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await t.page.locator('#grid .cell:not(.soon)').count(), 4);
      assert.equal(await t.visible('#grid'), true);
      assert.deepEqual(await t.page.locator('#column .unit').evaluateAll((u) => u.map((x) => x.dataset.id)), ['pul2', 'mapo']);
      assert.equal(await t.count('store_prices'), 1);
    } finally {
      await t.close();
    }
  });
});

describe('check steps', () => {
  it('runs refresh, vand_state and the forced account read one after the other', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(products())),
        account_state: { value: ANA },
        refresh: [{ value: h.view(products()) }, { hold: true }],
        vand_state: [{ value: h.VAND }, { value: h.VAND }, { hold: true }],
      },
    });
    try {
      // Start: the first check ran through; now a second one.
      const before = (await t.names()).length;
      await t.page.evaluate(() => { window.__m.checkNow(); });
      await t.settle();
      const since = async () => (await t.names()).slice(before);
      assert.deepEqual(await since(), ['refresh']);
      await t.settleCall('refresh', h.view(products()));
      await t.settle();
      assert.deepEqual(await since(), ['refresh', 'vand_state']);
      await t.settleCall('vand_state', h.VAND);
      await t.settle();
      assert.deepEqual(await since(), ['refresh', 'vand_state', 'account_state']);
    } finally {
      await t.close();
    }
  });
});
