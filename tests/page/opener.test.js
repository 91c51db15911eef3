'use strict';

// What the window shows when the desktop's opener gives up: the application's failure sentence for the
// manual, the store's pages and the sign-in, each where its command's answer is shown, in the words the
// application answers with.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const BROWSER = 'VAND could not open your browser.';
const MANUAL = 'VAND could not open the manual. Try again.';
const STORE = { mapo: { usd: 35.4, purchasable: true, description: 'M', page: '/products/mapo', lab: true } };

// Drawn, inside the window, and not cut off by a box narrower than the words.
const shown = (t, sel) => t.page.locator(sel).evaluate((el) => {
  const r = el.getBoundingClientRect();
  let clipped = false;
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    const s = getComputedStyle(p);
    const q = p.getBoundingClientRect();
    if (s.overflow !== 'visible' && (r.right > q.right + 0.5 || r.left < q.left - 0.5)) clipped = true;
  }
  return !el.hidden && getComputedStyle(el).visibility === 'visible' && r.width > 0 && r.left >= 0 &&
    r.right <= window.innerWidth && r.bottom <= window.innerHeight && !clipped;
});

describe('an opener that gives up', () => {
  it('shows the manual\'s sentence beside the Manual button', async () => {
    const rows = [h.row('mapo')];
    rows[0].manual = true;
    const t = await h.open({
      replies: { ...h.listReplies(h.view(rows)), open_manual: { value: { ok: false, message: MANUAL } } },
    });
    try {
      await t.openSheet('mapo');
      await t.page.locator('#manual').click();
      await t.settle();
      assert.equal(await t.count('open_manual'), 1);
      assert.equal(await t.text('#manualSide'), MANUAL);
      assert.equal(await shown(t, '#manualSide'), true);
      assert.equal(await t.page.locator('#manual').isDisabled(), false);
    } finally {
      await t.close();
    }
  });

  it('shows the browser\'s sentence as a toast for buy and for Hear it in the Vennora', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo')])), store_prices: { value: STORE },
        open_store: { reject: BROWSER },
      },
    });
    try {
      await t.openSheet('mapo');
      for (const button of ['#listen', '#buy']) {
        await t.page.evaluate(() => window.__m.toast(''));
        await t.page.locator(button).click();
        await t.settle();
        assert.equal(await t.text('#toast'), BROWSER);
        assert.equal(await shown(t, '#toast'), true);
      }
      assert.deepEqual((await t.calls('open_store')).map((c) => c.args.kind), ['listen', 'buy']);
    } finally {
      await t.close();
    }
  });

  it('shows the browser\'s sentence for the sign-in and gives the button back', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view([h.row('mapo')])), sign_in: { reject: BROWSER } } });
    try {
      await t.page.locator('#signIn').click();
      await t.settle();
      assert.equal(await t.text('#toast'), BROWSER);
      assert.equal(await shown(t, '#toast'), true);
      assert.equal(await t.text('#signIn'), 'Sign in');
    } finally {
      await t.close();
    }
  });
});

describe('an opener that counts as started', () => {
  it('keeps the account\'s words when the browser finished the sign-in before the answer came', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view([h.row('mapo')])), sign_in: { hold: true } } });
    try {
      await t.page.locator('#signIn').click();
      await t.emit('account', { account: { name: 'Mira Kestrel', email: 'mira@example.com', owned: [] }, message: null });
      await t.settleCall('sign_in', null);
      await t.settle();
      assert.equal(await t.text('#toast'), 'Signed in as Mira Kestrel.');
    } finally {
      await t.close();
    }
  });
});
