'use strict';

// The face's flight between a card or a rack unit and the info sheet. The flight's animations are held
// and moved to chosen times on their own timeline, so every frame looked at is a known one.

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const ALL = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep', 'zev-ganto', 'zev-tandel'];

async function withMotion(rows, body) {
  const t = await h.open({ replies: h.listReplies(h.view(rows)), reducedMotion: 'no-preference' });
  try {
    // The entrance must not be running when the flight is looked at, and a flight is held the moment it
    // starts: on a busy machine it would otherwise end before it is looked at.
    await t.page.evaluate(() => {
      document.getAnimations().forEach((a) => a.finish());
      new MutationObserver((changes) => {
        for (const c of changes) {
          for (const n of c.addedNodes) {
            if (n.classList && n.classList.contains('flight')) [n, ...n.children].flatMap((x) => x.getAnimations()).forEach((a) => a.pause());
          }
        }
      }).observe(document.getElementById('stage'), { childList: true });
    });
    await body(t);
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
}

// The flight's layer at time `ms` of its animations: its box and transform, in stage points, and the
// opacity of the unit's picture riding on it.
const frameAt = (t, ms) => t.page.evaluate((at) => {
  const layer = document.querySelector('.flight');
  if (!layer) return null;
  const anims = [layer, ...layer.children].flatMap((n) => n.getAnimations());
  for (const a of anims) {
    a.pause();
    a.currentTime = at;
  }
  const m = new window.DOMMatrix(getComputedStyle(layer).transform);
  const ride = layer.querySelector('.flight-ride');
  return {
    box: ['left', 'top', 'width', 'height'].map((k) => parseFloat(layer.style[k])),
    m: [m.a, m.d, m.e, m.f],
    ride: ride ? { src: ride.getAttribute('src'), opacity: Number(getComputedStyle(ride).opacity) } : null,
    durations: anims.map((a) => a.effect.getTiming().duration),
    parent: layer.parentElement.id,
    z: Number(getComputedStyle(layer).zIndex),
    menuZ: Number(getComputedStyle(document.getElementById('menu')).zIndex),
    sheetPicture: getComputedStyle(document.getElementById('infoImg')).visibility,
  };
}, ms);

// A box on screen in stage points.
const boxOf = (t, sel) => t.page.evaluate((s) => {
  const st = document.getElementById('stage').getBoundingClientRect();
  const k = st.width / 1376;
  const r = document.querySelector(s).getBoundingClientRect();
  return [(r.left - st.left) / k, (r.top - st.top) / k, r.width / k, r.height / k];
}, sel);

const near = (a, b, what) => a.forEach((x, i) => assert.ok(Math.abs(x - b[i]) < 1.5, `${what}: ${a} against ${b}`));

function landsOn(frame, from) {
  // The layer sits at its destination; at the start its transform takes it onto the source.
  const [x, y, w, hgt] = frame.box;
  near([x + frame.m[2], y + frame.m[3], w * frame.m[0], hgt * frame.m[1]], from, 'the start');
}

describe('the flight', () => {
  it('flies a copy of the face from the card to its place in the sheet, above everything', async () => {
    await withMotion(ALL.map((id) => h.row(id)), async (t) => {
      // The card's picture is fitted whole into its area: the flight starts from the face itself.
      const face = await t.page.evaluate(() => {
        const img = document.querySelector('#grid .card[data-id="mapo"] .pic img');
        return [img.naturalWidth, img.naturalHeight];
      });
      const area = await boxOf(t, '#grid .card[data-id="mapo"] .pic img');
      const k = Math.min(area[2] / face[0], area[3] / face[1]);
      const from = [area[0] + (area[2] - face[0] * k) / 2, area[1] + (area[3] - face[1] * k) / 2, face[0] * k, face[1] * k];
      await t.openSheet('mapo');
      await t.page.waitForSelector('.flight', { state: 'attached' });
      const start = await frameAt(t, 0);
      landsOn(start, from);
      assert.equal(start.durations[0], 640);
      assert.equal(start.parent, 'stage');
      assert.ok(start.z > start.menuZ, 'the flight is drawn above the account menu');
      assert.equal(start.sheetPicture, 'hidden');
      assert.equal(start.ride, null);
      const end = await frameAt(t, 639.9);
      near(end.m, [1, 1, 0, 0], 'at rest');
      await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      await t.settle();
      assert.equal(await t.page.locator('.flight').count(), 0);
      assert.equal(await t.page.locator('#infoImg').evaluate((i) => getComputedStyle(i).visibility), 'visible');
      // The layer came to rest exactly where the sheet's own picture is.
      near(end.box, await boxOf(t, '#infoImg'), 'the destination');
    });
  });

  it("from a rack unit, the unit's picture rides on the face and fades out in 380 ms", async () => {
    await withMotion([h.row('mapo', { installed: '1.2.0' })], async (t) => {
      const from = await boxOf(t, '#column .unit[data-id="mapo"]');
      const shot = await t.page.locator('#column .unit[data-id="mapo"] img.shot').evaluate((i) => i.src);
      await t.page.locator('#column .unit[data-id="mapo"]').click();
      await t.page.waitForSelector('.flight', { state: 'attached' });
      const start = await frameAt(t, 0);
      landsOn(start, from);
      assert.deepEqual(start.ride, { src: shot, opacity: 1 });
      assert.deepEqual(start.durations, [640, 640, 380]);
      assert.ok((await frameAt(t, 190)).ride.opacity < 1);
      assert.equal((await frameAt(t, 380)).ride.opacity, 0);
    });
  });

  it('flies back onto the card on closing only when the card is in view', async () => {
    await withMotion(ALL.map((id) => h.row(id)), async (t) => {
      // The sheet comes to rest with the flight: its own entrance is finished too, or its picture would be
      // measured a moment into its rise.
      const settled = async () => {
        await t.page.waitForSelector('.flight', { state: 'attached' });
        await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
        await t.settle();
      };
      await t.openSheet('mapo');
      await settled();
      const rest = await boxOf(t, '#infoImg');
      await t.page.keyboard.press('Escape');
      const back = await frameAt(t, 0);
      assert.ok(back, 'a picture flies back');
      assert.equal(back.durations[0], 520);
      landsOn(back, rest);
      assert.equal(await t.page.locator('#grid .card[data-id="mapo"] .pic img').evaluate((i) => getComputedStyle(i).visibility), 'hidden');
      await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      await t.settle();
      assert.equal(await t.page.locator('#grid .card[data-id="mapo"] .pic img').evaluate((i) => getComputedStyle(i).visibility), 'visible');
      assert.equal(await t.visible('#info'), false);

      // Scrolled out of view, the card gets no flight; the sheet only fades.
      await t.openSheet('mapo');
      await settled();
      await t.page.evaluate(() => { document.getElementById('scroller').scrollTop = 10000; });
      await t.page.keyboard.press('Escape');
      assert.equal(await t.page.locator('.flight').count(), 0);
    });
  });
});
