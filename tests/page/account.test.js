'use strict';

// How the page follows the account: the reads at start and in checks, the
// sign-out, and what redraws when the account changes.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const ANA = { account: { name: 'Ana', email: 'ana@example.com', owned: ['mapo'] }, message: null };

function products() {
  return [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.0.0' }), h.row('vep')];
}

describe('account reads', () => {
  it('applies the start read without a toast, even when it carries a message', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), account_state: { value: { ...ANA, message: 'Welcome back.' } } },
    });
    try {
      assert.equal(await t.text('#acctName'), 'Ana');
      assert.equal(await t.visible('#toast'), false);
    } finally {
      await t.close();
    }
  });

  it('changes nothing when a check reads no account or fails', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), account_state: { value: ANA } } });
    try {
      await t.reply('account_state', { value: { account: null, message: 'You have been signed out. Sign in again.' } });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      await t.reply('account_state', { reject: 'broken' });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await t.count('account_state'), 4);
      assert.equal(await t.text('#acctName'), 'Ana');
      assert.equal(await t.visible('#signIn'), false);
      assert.equal(await t.visible('#toast'), false);
    } finally {
      await t.close();
    }
  });

  it('draws Settings again when the account changes while it shows', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      await t.page.locator('#tabSettings').click();
      await t.page.evaluate(() => { window.__head = document.querySelector('#sheet .sheet-head'); });
      await t.emit('account', ANA);
      await t.settle();
      assert.equal(await t.page.evaluate(() => document.querySelector('#sheet .sheet-head') !== window.__head), true);
      assert.equal(await t.text('#sheet .sheet-head'), 'Settings');
    } finally {
      await t.close();
    }
  });
});

describe('sign out', () => {
  it('shows a rejected sign_out as its text and keeps the account', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(products())), account_state: { value: ANA },
        sign_out: { reject: 'Command sign_out not allowed by ACL' },
      },
    });
    try {
      await t.page.locator('#avatar').click();
      await t.page.locator('#signOut').click();
      await t.settle();
      assert.equal(await t.count('sign_out'), 1);
      assert.equal(await t.text('#toast'), 'Command sign_out not allowed by ACL');
      assert.equal(await t.text('#acctName'), 'Ana');
      assert.equal(await t.visible('#signIn'), false);
      assert.equal(await t.page.locator('#grid .cell:has([data-id="mapo"]) .chip').textContent(), 'Owned');
    } finally {
      await t.close();
    }
  });
});
