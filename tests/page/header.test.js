'use strict';

// The stage's fit to the window, the version label, the account in the header
// bar, its menu, and switching views.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

function products() {
  return [
    h.row('mapo', { installed: '1.2.0' }),
    h.row('kelvo2', { installed: '1.0.0', access: 'owners' }),
    h.row('pul2', { installed: '1.2.0' }),
    h.row('vep'),
  ];
}

const ANA = { account: { name: 'Ana Lind', email: 'ana@example.com', owned: ['mapo', 'vep'] }, message: null };

function stageRect(t) {
  return t.page.evaluate(() => {
    const r = document.getElementById('stage').getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
}

describe('fit', () => {
  it('scales and centres the stage in the window it is opened in and in every new size', async () => {
    const cases = [
      ['twice the stage: scale 2, no bands', { width: 2752, height: 1536 }, { x: 0, y: 0, w: 2752, h: 1536 }],
      ['taller window: equal bands above and below', { width: 1376, height: 968 }, { x: 0, y: 100, w: 1376, h: 768 }],
      ['wider window: equal bands at the sides', { width: 1600, height: 768 }, { x: 112, y: 0, w: 1376, h: 768 }],
      ['three quarters', { width: 1032, height: 576 }, { x: 0, y: 0, w: 1032, h: 576 }],
    ];
    const t = await h.open({ viewport: cases[0][1], replies: h.listReplies(h.view(products())) });
    try {
      for (const [name, viewport, want] of cases) {
        await t.page.setViewportSize(viewport);
        await t.settle();
        const r = await stageRect(t);
        for (const k of Object.keys(want)) assert.ok(Math.abs(r[k] - want[k]) < 0.01, `${name}: ${k} ${r[k]} vs ${want[k]}`);
      }
    } finally {
      await t.close();
    }
  });
});

describe('title strip', () => {
  // The window's buttons are 12 window pixels across, 8 apart, from 10, 12 on, at any size of the window:
  // no dark line of the room picture may run through them. Read down each column of the row's place from
  // the page's own pixels: a line is a pixel darker than those two above and two below it. Down to 22: in
  // the smallest window the word mark's own dark edges begin a little below.
  it('runs no dark line through the place of the window buttons, at full size and at the smallest', async () => {
    for (const viewport of [{ width: 1376, height: 768 }, { width: 1032, height: 576 }]) {
      const t = await h.open({ replies: h.listReplies(h.view(products())), viewport });
      try {
        const png = await t.page.screenshot({ clip: { x: 0, y: 0, width: 80, height: 40 } });
        const dips = await t.page.evaluate(async (data) => {
          const img = new window.Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const canvas = document.createElement('canvas');
          canvas.width = img.width;
          canvas.height = img.height;
          const g = canvas.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, img.width, img.height).data;
          const level = (x, y) => px[(y * img.width + x) * 4] + px[(y * img.width + x) * 4 + 1] + px[(y * img.width + x) * 4 + 2];
          const out = [];
          for (let x = 8; x <= 66; x++) {
            for (let y = 11; y <= 22; y++) {
              const v = level(x, y);
              if (Math.min(level(x, y - 2), level(x, y + 2)) - v > 12) out.push(`${x},${y}`);
            }
          }
          return out;
        }, png.toString('base64'));
        assert.deepEqual(dips, [], `${viewport.width}: a dark line under the buttons at ${dips.slice(0, 6).join(' ')}`);
      } finally {
        await t.close();
      }
    }
  });
});

describe('version label', () => {
  it('reads the update and turns amber while a release is offered; Settings shows the dot', async () => {
    const offer = { ...h.VAND, update: { version: '1.1.0', note: 'Faster.', released: null } };
    const t = await h.open({ replies: { ...h.listReplies(h.view(products())), vand_state: { value: offer } } });
    try {
      assert.equal(await t.text('#version'), '1.0.21, update ready');
      assert.equal(await t.page.locator('#version').getAttribute('title'), 'ZEV VAND 1.1.0 is ready. Open Settings to update.');
      assert.equal(await t.page.evaluate(() => getComputedStyle(document.getElementById('version')).color), 'rgb(242, 181, 58)');
      assert.equal(await t.page.locator('#tabSettings').getAttribute('title'), 'ZEV VAND update ready');
      assert.equal(await t.page.evaluate(() => getComputedStyle(document.getElementById('tabSettings'), '::after').width), '7px');
      await t.reply('vand_state', { value: h.VAND });
      await t.page.evaluate(() => window.__m.checkNow());
      await t.settle();
      assert.equal(await t.text('#version'), '1.0.21');
      assert.equal(await t.page.locator('#tabSettings').getAttribute('title'), '');
      assert.equal(await t.page.evaluate(() => getComputedStyle(document.getElementById('tabSettings'), '::after').content), 'none');
    } finally {
      await t.close();
    }
  });
});

describe('sign in', () => {
  it('sends one sign_in per wait and gives the button back after 600000 ms', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())), clock: Date.UTC(2025, 10, 15, 12) });
    try {
      const btn = t.page.locator('#signIn');
      await btn.click();
      await btn.click();
      await t.settle();
      assert.equal(await t.count('sign_in'), 1);
      assert.equal(await btn.textContent(), 'Waiting');
      assert.equal(await t.text('#toast'), 'Your browser has opened. Sign in there and VAND will pick it up.');
      await t.page.clock.runFor(590000);
      await btn.click();
      assert.equal(await t.count('sign_in'), 1);
      await t.page.clock.runFor(10000);
      assert.equal(await btn.textContent(), 'Sign in');
      await btn.click();
      assert.equal(await t.count('sign_in'), 2);
    } finally {
      await t.close();
    }
  });

  it('shows a rejected sign_in as a toast and gives the button back', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), sign_in: { reject: 'VAND could not open your browser.' } },
    });
    try {
      await t.page.locator('#signIn').click();
      await t.settle();
      assert.equal(await t.text('#toast'), 'VAND could not open your browser.');
      assert.equal(await t.text('#signIn'), 'Sign in');
      await t.page.locator('#signIn').click();
      assert.equal(await t.count('sign_in'), 2);
    } finally {
      await t.close();
    }
  });

  it('turns cards and rack to the account when the account event arrives', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      assert.equal(await t.page.locator('#column .unit').count(), 3);
      await t.page.locator('#signIn').click();
      await t.emit('account', ANA);
      assert.equal(await t.text('#toast'), 'Signed in as Ana Lind.');
      assert.equal(await t.visible('#signIn'), false);
      assert.equal(await t.text('#acctName'), 'Ana Lind');
      assert.equal(await t.text('#initial'), 'A');
      assert.equal(await t.page.locator('#acct').getAttribute('aria-label'), 'Your account, Ana Lind');
      assert.equal(await t.text('#grid .cell:has([data-id="mapo"]) .chip'), 'Owned');
      assert.equal(await t.page.locator('#grid [data-id="vep"]').getAttribute('aria-label'), 'VEP, owned');
      assert.equal(await t.page.locator('#grid .cell:has([data-id="pul2"]) .chip').count(), 0);
      // Signed in, the rack holds only what the account owns.
      assert.deepEqual(await t.page.locator('#column .unit').evaluateAll((u) => u.map((x) => x.dataset.id)), ['mapo']);
      // The wait ended with the account: the button would work again after signing out.
      await t.emit('account', { account: null, message: 'Sign-in was cancelled in the browser.' });
      assert.equal(await t.text('#toast'), 'Sign-in was cancelled in the browser.');
      assert.equal(await t.text('#signIn'), 'Sign in');
      assert.equal(await t.text('#acctName'), 'Not signed in');
      assert.equal(await t.page.locator('#column .unit').count(), 3);
    } finally {
      await t.close();
    }
  });

  const initials = [
    ['  ana', 'A'],
    ['\u00a0 émile', 'É'],
    ['', '?'],
    ['   ', '?'],
    ['𝒵ed', '𝒵'],
  ];
  it('draws the initial from the first visible character', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())) });
    try {
      for (const [name, want] of initials) {
        await t.emit('account', { account: { name, email: 'x@example.com', owned: [] }, message: null });
        assert.equal(await t.text('#initial'), want, JSON.stringify(name));
      }
    } finally {
      await t.close();
    }
  });
});

describe('account menu', () => {
  it('opens from the box by pointer and keyboard, closes on Escape and outside clicks, and signs out', async () => {
    const t = await h.open({
      replies: { ...h.listReplies(h.view(products())), account_state: { value: ANA } },
      clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      const menu = t.page.locator('#menu');
      await t.page.locator('#avatar').click();
      assert.equal(await menu.isVisible(), true);
      assert.equal(await t.page.locator('#acct').getAttribute('aria-expanded'), 'true');
      assert.equal(await t.text('#menuEmail'), 'ana@example.com');
      await t.page.locator('#plate').click({ position: { x: 1000, y: 720 }, force: true });
      assert.equal(await menu.isVisible(), false);

      await t.page.locator('#acct').focus();
      await t.page.keyboard.press('Enter');
      assert.equal(await menu.isVisible(), true);
      assert.equal(await t.page.evaluate(() => document.activeElement.id), 'signOut');
      await t.page.keyboard.press('Escape');
      assert.equal(await menu.isVisible(), false);
      assert.equal(await t.page.evaluate(() => document.activeElement.id), 'acct');
      assert.equal(await t.page.locator('#acct').getAttribute('aria-expanded'), 'false');

      await t.page.keyboard.press(' ');
      await t.page.locator('#signOut').click();
      await t.settle();
      assert.equal(await t.count('sign_out'), 1);
      assert.equal(await t.text('#toast'), 'Signed out.');
      assert.equal(await t.text('#acctName'), 'Not signed in');
      assert.equal(await t.page.locator('#acct').getAttribute('role'), null);
      // Signed out, the box opens nothing.
      await t.page.locator('#avatar').click();
      assert.equal(await menu.isVisible(), false);
    } finally {
      await t.close();
    }
  });
});

describe('account box as one target', () => {
  // Real pointer clicks at points of the box found from its parts' boxes: on each part and in the gaps
  // between them, which belong to no part. Each click opens the closed menu; a second one closes it.
  it('opens the menu from every point between the name and the arrow, gaps included, and from no point beside it', async () => {
    for (const viewport of [{ width: 1376, height: 768 }, { width: 1032, height: 576 }]) {
      const t = await h.open({ replies: { ...h.listReplies(h.view(products())), account_state: { value: ANA } }, viewport });
      try {
        const box = await t.page.evaluate(() => Object.fromEntries(['acctName', 'avatar', 'arrow'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return [id, { left: r.left, right: r.right, mid: r.top + r.height / 2 }];
        })));
        const y = box.avatar.mid;
        const points = [
          ['the name', (box.acctName.left + box.acctName.right) / 2, y, true],
          ['the gap between the name and the avatar', (box.acctName.right + box.avatar.left) / 2, y, true],
          ['the avatar', (box.avatar.left + box.avatar.right) / 2, y, true],
          ['the gap between the avatar and the arrow', (box.avatar.right + box.arrow.left) / 2, y, true],
          ['under the arrow, level with the avatar', (box.arrow.left + box.arrow.right) / 2, box.avatar.mid + 8, true],
          ['left of the name', box.acctName.left - 6, y, false],
          ['right of the arrow', box.arrow.right + 6, y, false],
        ];
        assert.ok(box.avatar.right < box.arrow.left - 3, `no gap between the avatar and the arrow: ${JSON.stringify(box)}`);
        const menu = t.page.locator('#menu');
        for (const [name, x, py, opens] of points) {
          await t.page.mouse.click(x, py);
          assert.equal(await menu.isVisible(), opens, `${viewport.width}: a click on ${name} (${x}, ${py})`);
          if (opens) {
            await t.page.mouse.click(x, py);
            assert.equal(await menu.isVisible(), false, `${viewport.width}: a second click on ${name}`);
          }
        }
      } finally {
        await t.close();
      }
    }
  });
});

describe('views', () => {
  // The underline in stage points, read at two window sizes: it starts half a point left of its tab
  // (which sits on a half point) and reaches half a point past it.
  const under = (t) => t.page.evaluate(() => {
    const u = document.getElementById('underline');
    const a = document.querySelector('.tab.active');
    const s = document.getElementById('stage').getBoundingClientRect().width / 1376;
    return { left: u.style.left, width: parseFloat(u.style.width), tab: a.getBoundingClientRect().width / s, id: a.id };
  });

  it('puts the underline under the active tab on half points', async () => {
    const offer = { ...h.VAND, update: { version: '1.1.0', note: '' } };
    for (const viewport of [{ width: 1376, height: 768 }, { width: 1032, height: 576 }]) {
      // With an update offered, so that the Settings tab carries its dot.
      const t = await h.open({ replies: { ...h.listReplies(h.view(products())), vand_state: { value: offer } }, viewport });
      try {
        let u = await under(t);
        assert.equal(u.id, 'tabProducts');
        assert.equal(u.left, '184px');
        assert.ok(Math.abs(u.width - (u.tab + 1)) < 0.02, `${u.width} vs ${u.tab}`);
        await t.page.locator('#tabSettings').click();
        u = await under(t);
        assert.equal(u.id, 'tabSettings');
        assert.equal(u.left, '276.5px');
        assert.ok(u.tab > 55, `the Settings tab is ${u.tab} wide`);
        assert.ok(Math.abs(u.width - (u.tab + 1)) < 0.02, `${u.width} vs ${u.tab}`);
        assert.equal(await t.page.locator('#tabSettings').getAttribute('aria-selected'), 'true');
      } finally {
        await t.close();
      }
    }
  });

  it('underlines Products from the start, before any list is held', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.refused()), refresh: { value: h.refused() } } });
    try {
      assert.match(await t.text('#sheet'), /Welcome to ZEV VAND/);
      const u = await under(t);
      assert.equal(u.left, '184px');
      assert.ok(u.tab > 0 && Math.abs(u.width - (u.tab + 1)) < 0.02, `${u.width} vs ${u.tab}`);
    } finally {
      await t.close();
    }
  });

  it('ends a running fade before drawing Settings', async () => {
    const t = await h.open({
      replies: h.listReplies(h.view(products())), reducedMotion: 'no-preference', clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      const state = () => t.page.evaluate(() => ({
        grid: !document.getElementById('grid').hidden,
        gridLeaving: document.getElementById('grid').classList.contains('leaving'),
        sheet: !document.getElementById('sheet').hidden,
        sheetLeaving: document.getElementById('sheet').classList.contains('leaving'),
        head: document.querySelector('#sheet .sheet-head')?.textContent,
      }));
      await t.page.locator('#tabSettings').click();
      await t.page.clock.runFor(450);
      assert.deepEqual(await state(), { grid: false, gridLeaving: false, sheet: true, sheetLeaving: false, head: 'Settings' });
      // Animations run on real time, which a loaded machine may spend before the next click: from here
      // on they hold still, and only the 400 ms limit on the test's clock ends a fade.
      await t.page.evaluate(() => {
        const animate = Element.prototype.animate;
        Element.prototype.animate = function (...args) {
          const a = animate.apply(this, args);
          a.pause();
          return a;
        };
      });
      await t.page.locator('#tabProducts').click();
      assert.deepEqual(await state(), { grid: true, gridLeaving: false, sheet: true, sheetLeaving: true, head: 'Settings' });
      await t.page.locator('#tabSettings').click();
      // The Settings fade-out was ended first: Settings is drawn, visible and clickable.
      assert.deepEqual(await state(), { grid: true, gridLeaving: true, sheet: true, sheetLeaving: false, head: 'Settings' });
      await t.page.clock.runFor(450);
      assert.deepEqual(await state(), { grid: false, gridLeaving: false, sheet: true, sheetLeaving: false, head: 'Settings' });
      await t.page.getByRole('button', { name: 'Check now' }).click({ timeout: 2000 });
      assert.equal(await t.count('refresh'), 2);
    } finally {
      await t.close();
    }
  });

  it('hides the drawn scrollbar once the long grid has faded out behind a short view', async () => {
    const many = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep'].map((id) => h.row(id));
    const t = await h.open({
      replies: h.listReplies(h.view(many)), reducedMotion: 'no-preference', clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      const thumb = () => t.page.evaluate(() => document.getElementById('thumb').hidden);
      assert.equal(await thumb(), false);
      // Scrolled down, the switch scrolls the pane back up while the grid is still fading out.
      await t.page.evaluate(() => { document.getElementById('scroller').scrollTop = 200; });
      await t.page.clock.runFor(50);
      await t.page.locator('#tabSettings').click();
      await t.page.clock.runFor(450);
      assert.equal(await thumb(), true);
    } finally {
      await t.close();
    }
  });

  it('redraws Settings without a fade when its tab is clicked again', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())), reducedMotion: 'no-preference' });
    try {
      await t.page.locator('#tabSettings').click();
      await t.page.evaluate(() => { window.__head = document.querySelector('#sheet .sheet-head'); });
      await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      await t.page.locator('#tabSettings').click();
      const r = await t.page.evaluate(() => ({
        redrawn: document.querySelector('#sheet .sheet-head') !== window.__head,
        running: document.getAnimations().filter((a) => a.playState === 'running').length,
      }));
      assert.deepEqual(r, { redrawn: true, running: 0 });
    } finally {
      await t.close();
    }
  });

  // Under the window's picture of the room the stage does not fade in: the rest of the entrance is the same.
  for (const covered of [false, true]) {
    const named = covered ? ', the stage not fading under the window\'s picture' : '';
    it(`plays the entrance once: cards and units staggered, account box then Sign in${named}`, async () => {
      const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.2.0' }), h.row('vep')];
      const t = await h.open({
        replies: { ...h.listReplies(h.view(rows)), extras: { hold: true } }, reducedMotion: 'no-preference', covered,
      });
      try {
        // Read the animations the moment the room is first drawn (the account's reply has rebuilt the
        // cards by then: they must still be entering).
        const first = await t.page.evaluate(async (ex) => {
          // Noted as they start: on a loaded machine the first ones may have ended before they are read.
          const started = new Map();
          const animate = Element.prototype.animate;
          Element.prototype.animate = function (frames, opts) {
            if (!started.has(this)) started.set(this, opts && opts.delay !== undefined ? opts.delay : 0);
            return animate.call(this, frames, opts);
          };
          window.__fake.settle('extras', ex);
          await new Promise((r) => setTimeout(r, 0));
          Element.prototype.animate = animate;
          const d = (sel) => [...document.querySelectorAll(sel)].map((e) => started.get(e) ?? null);
          return {
            cells: d('#grid .cell').slice(0, 3), units: d('#column .unit'), bar: d('#acctHit, #signIn'),
            stage: started.has(document.getElementById('stage')),
          };
        }, h.EXTRAS);
        assert.deepEqual(first, { cells: [140, 195, 250], units: [260, 350], bar: [300, 370], stage: !covered });
        // A later changed list does not play it again.
        await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
        await t.reply('refresh', { value: h.view([...rows, h.row('kelvo2', { installed: '1.2.0' })]) });
        await t.page.evaluate(() => window.__m.checkNow());
        await t.settle();
        assert.equal(await t.page.evaluate(() => document.getElementById('stage').getAnimations().length), 0);
      } finally {
        await t.close();
      }
    });
  }

  it('runs no animation at all with reduced motion', async () => {
    const t = await h.open({ replies: h.listReplies(h.view(products())), reducedMotion: 'reduce' });
    try {
      await t.page.locator('#tabSettings').click();
      assert.equal(await t.visible('#grid'), false);
      await t.page.locator('#tabProducts').click();
      assert.equal(await t.visible('#sheet'), false);
      await t.page.evaluate(() => window.__m.toast('Hello'));
      assert.equal(await t.page.evaluate(() => document.getAnimations().length), 0);
    } finally {
      await t.close();
    }
  });

  it('draws the scrollbar thumb for the grid and hides it when the content fits', async () => {
    const many = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep'].map((id) => h.row(id));
    const t = await h.open({ replies: h.listReplies(h.view(many)) });
    try {
      const thumb = () => t.page.evaluate(() => {
        const th = document.getElementById('thumb');
        return { shown: !th.hidden, h: th.getBoundingClientRect().height, y: th.getBoundingClientRect().y };
      });
      const a = await thumb();
      assert.equal(a.shown, true);
      assert.ok(a.h >= 40 && a.h < 590, JSON.stringify(a));
      await t.page.evaluate(() => { const s = document.getElementById('scroller'); s.scrollTop = s.scrollHeight; });
      await t.settle();
      const b = await thumb();
      assert.ok(Math.abs(b.y + b.h - (63 + 28.5 + 590)) < 0.5, JSON.stringify(b));
      await t.page.locator('#tabSettings').click();
      assert.equal((await thumb()).shown, false);
    } finally {
      await t.close();
    }
  });
});
