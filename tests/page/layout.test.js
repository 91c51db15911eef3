'use strict';

// Where the grid puts its cards and their parts, a click on a rack unit, and
// a unit arriving in the rack.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

describe('grid layout', () => {
  it('lays cards in two columns 13 points apart with the name and chips in their places', async () => {
    const rows = [h.row('mapo', { installed: '1.0.0' }), h.row('kelvo2'), h.row('yurk', { access: 'owners' })];
    const me = { account: { name: 'Bo', email: 'bo@example.com', owned: ['mapo'] }, message: null };
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view(rows)), account_state: { value: me },
        store_prices: { value: { kelvo2: { usd: 35.4, purchasable: true, description: 'K' } } },
      },
    });
    try {
      const boxes = await t.page.evaluate(() => {
        const pane = document.getElementById('pane').getBoundingClientRect();
        const at = (e) => {
          const r = e.getBoundingClientRect();
          return [r.left - pane.left, r.top - pane.top, r.width, r.height].map((x) => Math.round(x * 2) / 2);
        };
        return [...document.querySelectorAll('#grid .cell')].slice(0, 3).map((c) => {
          const card = c.querySelector('.card').getBoundingClientRect();
          const rel = (e) => {
            const r = e.getBoundingClientRect();
            return [r.left - card.left, r.top - card.top, card.right - r.right].map((x) => Math.round(x * 2) / 2);
          };
          return { card: at(c.querySelector('.card')), name: rel(c.querySelector('.name')).slice(0, 2),
            chip: c.querySelector('.chip') ? rel(c.querySelector('.chip')) : null };
        });
      });
      assert.deepEqual(boxes.map((b) => b.card), [[42, 28.5, 314, 189], [369, 28.5, 314, 189], [42, 230.5, 314, 189]]);
      for (const b of boxes) assert.deepEqual(b.name, [12, 158]);
      // Owned sits 9 points from the right edge, a price 10; both 158.5 from the top.
      assert.deepEqual(boxes[0].chip.slice(1), [158.5, 9]);
      assert.deepEqual(boxes[1].chip.slice(1), [158.5, 10]);
      assert.deepEqual(boxes[2].chip.slice(1), [158.5, 10]);
    } finally {
      await t.close();
    }
  });
});

// How many colour values of two PNG pictures of the same size differ by more than a tenth.
async function differing(t, a, b) {
  const page = await t.ctx.newPage();
  try {
    return await page.evaluate(async ([x, y]) => {
      const pixels = async (png) => {
        const img = new window.Image();
        img.src = `data:image/png;base64,${png}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const g = canvas.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, img.width, img.height).data;
      };
      const [p, q] = [await pixels(x), await pixels(y)];
      let n = 0;
      for (let i = 0; i < p.length; i++) if (Math.abs(p[i] - q[i]) > 25) n++;
      return n;
    }, [a.toString('base64'), b.toString('base64')]);
  } finally {
    await page.close();
  }
}

describe('info sheet over the list', () => {
  // The pane reaches past the sheet above and below, so scrolled cards, the selected card's focus outline
  // and the cards' shadows would show along the sheet's top and bottom edges: the strips there, and the
  // sheet itself, look the same as with no list at all under it. Closing lets the list show again at once.
  it('shows nothing of the list along the edges of the open sheet, and all of it again on closing', async () => {
    const rows = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep'].map((id) => h.row(id));
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      // A row of cards half under the sheet's top edge, another under its bottom edge.
      await t.page.evaluate(() => { document.getElementById('scroller').scrollTop = 120; });
      await t.openSheet('pul2');
      await t.page.evaluate(() => {
        document.documentElement.classList.add('keys');
        document.querySelector('#grid [data-id="pul2"]').focus();
      });
      await t.settle();
      // The pane from 63 to 695, the sheet from 91.5 to 681.5, over the list's width and a little beyond.
      const strips = { x: 30, y: 60, width: 665, height: 638 };
      const shot = () => t.page.screenshot({ clip: strips });
      const open = await shot();
      await t.page.evaluate(() => { document.getElementById('grid').style.visibility = 'hidden'; });
      const without = await shot();
      await t.page.evaluate(() => { document.getElementById('grid').style.visibility = ''; });
      // Pictures of the same scene differ by a few levels where layers are composited apart.
      assert.equal(await differing(t, open, without), 0, 'the list shows around the open sheet');
      await t.page.keyboard.press('Escape');
      await t.settle();
      assert.equal(await t.page.evaluate(() => getComputedStyle(document.getElementById('scroller')).clipPath), 'none');
    } finally {
      await t.close();
    }
  });
});

describe('info sheet close button', () => {
  // The faces are as wide as the picture area allows; the close button sits in the sheet's corner above it.
  it('keeps the close button off the picture, which stays centred, at both window sizes', async () => {
    for (const viewport of [{ width: 1376, height: 768 }, { width: 1032, height: 576 }]) {
      const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo'), h.row('zev-ganto', { name: 'ZEV GANTO' })])), viewport });
      try {
        for (const id of ['mapo', 'zev-ganto']) {
          await t.openSheet(id);
          await t.page.evaluate(() => document.getElementById('infoImg').decode());
          await t.settle();
          const b = await t.page.evaluate(() => {
            const box = (el) => {
              const r = document.getElementById(el).getBoundingClientRect();
              return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
            };
            return { close: box('infoClose'), face: box('infoFace'), sheet: box('info') };
          });
          const where = `${viewport.width} ${id}: ${JSON.stringify(b)}`;
          assert.ok(b.face.right - b.face.left > 100, `the picture is not shown: ${where}`);
          const apart = b.close.left >= b.face.right || b.close.bottom <= b.face.top
            || b.close.right <= b.face.left || b.close.top >= b.face.bottom;
          assert.ok(apart, `the close button lies over the picture: ${where}`);
          const sides = [b.face.left - b.sheet.left, b.sheet.right - b.face.right];
          assert.ok(Math.abs(sides[0] - sides[1]) < 1, `the picture is off centre: ${where}`);
        }
      } finally {
        await t.close();
      }
    }
  });
});

describe('keyboard order', () => {
  // Past the last rack unit the keyboard would leave the page for the window, which shows no focus.
  it('wraps Tab from the last rack unit to the Products tab and Shift+Tab back', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.2.0' }), h.row('vep')];
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      const focused = () => t.page.evaluate(() => {
        const a = document.activeElement;
        return a.id || `${a.className.split(' ')[0]}:${a.dataset.id}`;
      });
      const units = await t.page.locator('#column .unit').evaluateAll((us) => us.map((u) => u.dataset.id));
      await t.page.locator(`#column .unit[data-id="${units[units.length - 1]}"]`).focus();
      const seen = [];
      for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
        await t.page.keyboard.press(key);
        seen.push(await focused());
      }
      assert.deepEqual(seen, ['tabProducts', 'tabSettings', 'tabProducts', `unit:${units[units.length - 1]}`]);
      assert.equal(await t.page.evaluate(() => document.documentElement.classList.contains('keys')), true);
    } finally {
      await t.close();
    }
  });
});

describe('rack units', () => {
  it('opens a unit\'s sheet from a click and dims the other units', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('pul2', { installed: '1.2.0' }), h.row('vep', { installed: '1.0.0' })];
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      await t.page.locator('#column .unit[data-id="mapo"]').click();
      assert.equal(await t.visible('#info'), true);
      assert.equal(await t.text('#infoName'), 'MAPO');
      const looks = await t.page.locator('#column .unit').evaluateAll((us) => us.map((u) =>
        [u.dataset.id, u.classList.contains('sel'), getComputedStyle(u).filter]));
      assert.deepEqual(looks.map((l) => l.slice(0, 2)), [['pul2', false], ['mapo', true], ['vep', false]]);
      assert.equal(looks[0][2], 'brightness(0.6) saturate(0.85)');
      assert.equal(looks[2][2], 'brightness(0.6) saturate(0.85)');
      assert.notEqual(looks[1][2], 'brightness(0.6) saturate(0.85)');
      await t.page.keyboard.press('Escape');
      assert.equal(await t.page.locator('#rack.has-sel').count(), 0);
      // A product without a unit (here one coming soon) dims every unit while its sheet is open.
      await t.openSheet('hurvo');
      assert.deepEqual(await t.page.locator('#column .unit').evaluateAll((us) => us.map((u) => getComputedStyle(u).filter)),
        Array(3).fill('brightness(0.6) saturate(0.85)'));
    } finally {
      await t.close();
    }
  });

  it('slides a fresh unit in, makes an updated one glow, and scrolls the rack to it', async () => {
    const ids = ['pul2', 'yurk', 'mapo', 'kelvo2', 'jorp2', 'sarn-ul', 'wembo2', 'vep', 'zev-tandel'];
    const rows = ids.map((id) => h.row(id, { installed: '1.2.0' }));
    const t = await h.open({ replies: h.listReplies(h.view(rows)), reducedMotion: 'no-preference' });
    try {
      await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const run = (id, fresh) => t.page.evaluate(([i, f]) => {
        window.__m.rackIn(i, f);
        const a = document.querySelector(`#column .unit[data-id="${i}"]`).getAnimations().at(-1);
        const k = a.effect.getKeyframes();
        return { duration: a.effect.getTiming().duration, first: [k[0].opacity, k[0].transform, k[0].filter],
          middle: [k[1].offset, k[1].transform, k[1].filter], target: window.__m.rackTarget };
      }, [id, fresh]);
      const fresh = await run('zev-tandel', true);
      assert.deepEqual(fresh.first, ['0', 'translateX(-46px) scale(1.07)', 'brightness(1.7)']);
      assert.deepEqual(fresh.middle, [0.7, 'translateX(-8px) scale(1.02)', 'brightness(1.2)']);
      assert.equal(fresh.duration, 900);
      // zev-tandel (top 618) ends below the opening: the rack scrolls toward 12 points above it, held at
      // the end of its range (column 864 high, opening 566).
      assert.equal(fresh.target, 298);
      const glow = await run('pul2', false);
      assert.equal(glow.duration, 700);
      assert.deepEqual(glow.middle, [0.35, 'scale(1.035)', 'brightness(1.35)']);
      assert.equal(glow.target, 0);
    } finally {
      await t.close();
    }
  });
});
