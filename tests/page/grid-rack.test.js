'use strict';

// The product grid (order, chips, coming-soon cards) and the rack (mapping,
// units, pictures, empty slots, scrolling, progress lines).

const { describe, it, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

after(() => h.shutdown());

const RACK_ORDER = ['pul2', 'yurk', 'mapo', 'kelvo2', 'jorp2', 'sarn-ul', 'wembo2', 'vep',
  'zev-tandel', 'zev-ganto', 'fosk'];

const ids = (t, sel) => t.page.locator(sel).evaluateAll((els) => els.map((e) => e.dataset.id));

function parseMatrix3d(text) {
  const m = /^matrix3d\((.*)\)$/.exec(text);
  assert.ok(m, text);
  const v = m[1].split(',').map(Number);
  // Column-major 4x4; the plane's homography sits in rows/columns 0, 1 and 3.
  return (x, y) => {
    const X = v[0] * x + v[4] * y + v[12];
    const Y = v[1] * x + v[5] * y + v[13];
    const W = v[3] * x + v[7] * y + v[15];
    return [X / W, Y / W];
  };
}

describe('rack mapping', () => {
  it('lays the flat rack onto the cabinet opening', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')])) });
    try {
      const [computed, inline, box] = await t.page.evaluate(() => {
        const r = document.getElementById('rack');
        const b = r.getBoundingClientRect();
        return [getComputedStyle(r).transform, r.style.transform, [b.left, b.top, b.right, b.bottom]];
      });
      const near = (got, want, tol) => assert.ok(
        Math.abs(got[0] - want[0]) < tol && Math.abs(got[1] - want[1]) < tol, `${got} vs ${want}`);
      // The browser writes the matrix back with six significant digits.
      for (const m of [parseMatrix3d(computed), parseMatrix3d(inline)]) {
        near(m(223, 283), [996.98, 373.25], 0.05);
        near(m(0, 0), [793, 109.5], 0.05);
        near(m(446, 0), [1236.5, 85.5], 0.05);
        near(m(446, 566), [1223, 665.5], 0.05);
        near(m(0, 566), [782, 631.5], 0.05);
      }
      // The browser really draws it there (the stage is at scale 1 in this window).
      near([box[0], box[1]], [782, 85.5], 0.5);
      near([box[2], box[3]], [1236.5, 665.5], 0.5);
      const hm = await t.page.evaluate(() => window.__m.homography(
        [[0, 0], [446, 0], [446, 566], [0, 566]], [[793, 109.5], [1236.5, 85.5], [1223, 665.5], [782, 631.5]]));
      const want = [0.7167294, -0.0158382, 793, -0.0730113, 0.9251658, 109.5, -0.000224557, 0.0000045990, 1];
      hm.forEach((x, i) => assert.ok(Math.abs(x - want[i]) < Math.abs(want[i]) * 1e-5 + 1e-9, `H[${i}] ${x}`));
      const w = hm[6] * 223 + hm[7] * 283 + 1;
      near([(hm[0] * 223 + hm[1] * 283 + hm[2]) / w, (hm[3] * 223 + hm[4] * 283 + hm[5]) / w], [996.98, 373.25], 0.005);
    } finally {
      await t.close();
    }
  });

  it('picks the picture shot nearest to a unit top, ties going upwards', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')])) });
    try {
      const cases = [
        ['mapo', 3, 82, 'img/rack/mapo-t.jpg'],
        ['mapo', 230, 82, 'img/rack/mapo-m.jpg'],
        ['mapo', 122.5, 82, 'img/rack/mapo-t.jpg'],
        ['mapo', 363, 82, 'img/rack/mapo-m.jpg'],
        ['mapo', 363.5, 82, 'img/rack/mapo-b.jpg'],
        ['mapo', 700, 82, 'img/rack/mapo-b.jpg'],
        ['yurk', 3, 41, 'img/rack/yurk-t.jpg'],
        ['yurk', 262.5, 41, 'img/rack/yurk-m.jpg'],
        ['yurk', 393.75, 41, 'img/rack/yurk-m.jpg'],
        ['empty', 495, 82, 'img/rack/empty-b.jpg'],
      ];
      for (const [id, top, height, want] of cases) {
        assert.equal(await t.page.evaluate(([a, b, c]) => window.__m.rackSrc(a, b, c), [id, top, height]), want, `${id} ${top}`);
      }
    } finally {
      await t.close();
    }
  });
});

describe('rack units and slots', () => {
  it('shows seven empty slots with no installed product and runs every progress on the first', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo'), h.row('hurvo-x'), h.row('vep')])) });
    try {
      assert.equal(await t.page.locator('#column .unit').count(), 0);
      assert.equal(await t.page.locator('#column .slot').count(), 7);
      assert.equal(await t.page.locator('#column .slot').first().getAttribute('aria-hidden'), 'true');
      const srcs = await t.page.locator('#column .slot img').evaluateAll((e) => e.map((x) => x.getAttribute('src')));
      assert.deepEqual(srcs, ['t', 't', 'm', 'm', 'm', 'b', 'b'].map((p) => `img/rack/empty-${p}.jpg`));
      for (const id of ['vep', 'mapo', 'hurvo-x']) {
        await t.page.evaluate((i) => { window.__m.change.dl(i, { busy: true }, true); }, id);
        await t.emit('download', { id, phase: 'download', done: 3145728, total: 12582912 });
        const line = await t.page.locator('#column .slot').first().locator('.prog')
          .evaluate((p) => ({ on: p.classList.contains('on'), check: p.classList.contains('checking'), w: p.style.width }));
        assert.deepEqual(line, { on: true, check: false, w: '25%' }, id);
      }
      await t.emit('download', { id: 'vep', phase: 'check', done: 0, total: 0 });
      assert.equal(await t.page.locator('#column .slot').first().locator('.prog.on.checking').count(), 1);
      assert.equal(await t.page.locator('#column .slot').first().locator('.prog').evaluate((p) => p.style.width), '100%');
      // Without a download entry an event still records but draws no line.
      await t.emit('download', { id: 'mapo', phase: 'download', done: 1, total: 2 });
      assert.equal(await t.page.evaluate(() => window.__m.S.dl.mapo.done), 1);
    } finally {
      await t.close();
    }
  });

  it('stacks all eleven units in rack order with two slots after them, and scrolls only the rack', async () => {
    const rows = RACK_ORDER.map((id) => h.row(id, { installed: '1.2.0' }));
    rows[0] = h.row('pul2', { installed: '1.0.0' });
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      assert.deepEqual(await ids(t, '#column .unit'), RACK_ORDER);
      assert.equal(await t.page.locator('#column .slot').count(), 2);
      const layout = await t.page.locator('#column .unit').evaluateAll((us) =>
        us.map((u) => [u.style.top, u.style.height, u.querySelector('img').getAttribute('src')]));
      assert.deepEqual(layout[0], ['3px', '82px', 'img/rack/pul2-t.jpg']);
      assert.deepEqual(layout[1], ['85px', '41px', 'img/rack/yurk-t.jpg']);
      assert.deepEqual(layout[4], ['290px', '82px', 'img/rack/jorp2-m.jpg']);
      assert.deepEqual(layout[10], ['782px', '82px', 'img/rack/fosk-b.jpg']);
      const pul2 = t.page.locator('#column .unit[data-id="pul2"]');
      assert.equal(await pul2.getAttribute('aria-label'), 'PUL2 in your rack, update available');
      assert.equal(await pul2.locator('img').getAttribute('alt'), 'PUL2 rack unit');
      assert.equal(await pul2.locator('.lamp').getAttribute('title'), 'PUL2: update available');
      assert.equal(await t.page.locator('#column .unit[data-id="mapo"]').getAttribute('aria-label'), 'MAPO in your rack');

      const paint = () => t.page.evaluate(() => ({
        col: document.getElementById('column').style.transform,
        light: document.querySelector('#column .unit[data-id="mapo"] .light').style.top,
        pane: document.getElementById('scroller').scrollTop,
      }));
      const before = await paint();
      await t.page.mouse.move(1000, 400);
      await t.page.mouse.wheel(0, 300);
      await t.settle();
      // 3 + 10 x 82 + 41 + 2 x 82 = 1028 points of column; 462 of them scroll.
      assert.deepEqual(await paint(), { col: 'translateY(-300px)', light: `${300 - 126}px`, pane: before.pane });
      await t.page.mouse.wheel(0, 5000);
      await t.settle();
      assert.equal((await paint()).col, 'translateY(-462px)');
      await t.page.evaluate(() => window.__m.scrollRackTo('pul2'));
      await t.settle();
      assert.equal((await paint()).col, 'translateY(0px)');
    } finally {
      await t.close();
    }
  });

  it('glides the scroll position to its target and then stops its frames', async () => {
    const rows = RACK_ORDER.map((id) => h.row(id, { installed: '1.2.0' }));
    const t = await h.open({
      replies: h.listReplies(h.view(rows)), reducedMotion: 'no-preference', clock: Date.UTC(2025, 10, 15, 12),
    });
    try {
      await t.page.evaluate(() => window.__m.setRackY(200));
      await t.page.clock.runFor(16);
      const mid = await t.page.evaluate(() => window.__m.rackPos);
      assert.ok(mid > 0 && mid < 200, String(mid));
      await t.page.clock.runFor(2000);
      assert.deepEqual(await t.page.evaluate(() => [window.__m.rackPos, window.__m.rackLoop]), [200, false]);
    } finally {
      await t.close();
    }
  });

  it('runs a product without a unit along the seam it will land under', async () => {
    const rows = [
      h.row('yurk', { installed: '1.2.0' }), h.row('kelvo2', { installed: '1.2.0' }),
      h.row('pul2'), h.row('mapo'), h.row('vep'), h.row('hurvo-x'),
    ];
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      const where = (id) => t.page.evaluate((i) => {
        const line = window.__m.lineFor(i);
        if (!line) return null;
        const host = line.parentElement;
        return host.id === 'column' ? 'top' : host.dataset.id || 'slot';
      }, id);
      assert.equal(await where('yurk'), 'yurk');
      assert.equal(await where('pul2'), 'top');
      assert.equal(await where('mapo'), 'yurk');
      assert.equal(await where('vep'), 'kelvo2');
      // Without a rack picture it can never land: it sorts after every unit, as in the grid.
      assert.equal(await where('hurvo-x'), 'kelvo2');
      await t.emit('download', { id: 'hurvo-x', phase: 'download', done: 1, total: 2 });
      assert.equal(await t.page.locator('#column .unit[data-id="kelvo2"] .prog').evaluate((p) => p.style.width), '50%');
    } finally {
      await t.close();
    }
  });

  const overall = [
    ['unknown', 1], ['newer', 1], ['update_available', 1], ['up_to_date', 1], ['not_installed', 0],
  ];
  it('makes units of every installed state but not_installed', async () => {
    const rows = overall.map(([o], i) => h.row(RACK_ORDER[i], { installed: '9.9.9', overall: o }));
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      const want = overall.filter(([, n]) => n).map((_, i) => RACK_ORDER[i]);
      assert.deepEqual(await ids(t, '#column .unit'), want);
    } finally {
      await t.close();
    }
  });

  it('holds only owned units when signed in', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' }), h.row('vep', { installed: '1.2.0' })];
    const cases = [[[], []], [['vep', 'kelvo2'], ['vep']]];
    for (const [owned, want] of cases) {
      const me = { account: { name: 'Bo', email: 'bo@example.com', owned }, message: null };
      const t = await h.open({ replies: { ...h.listReplies(h.view(rows)), account_state: { value: me } } });
      try {
        assert.deepEqual(await ids(t, '#column .unit'), want);
        assert.equal(await t.page.locator('#column .slot').count(), want.length ? 6 : 7);
      } finally {
        await t.close();
      }
    }
  });

  it('pulls the scroll position back when the column gets shorter', async () => {
    const rows = RACK_ORDER.map((id) => h.row(id, { installed: '1.2.0' }));
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      await t.page.mouse.move(1000, 400);
      await t.page.mouse.wheel(0, 600);
      await t.settle();
      assert.equal(await t.page.evaluate(() => document.getElementById('column').style.transform), 'translateY(-462px)');
      // Signed in with an account that owns nothing: seven slots, 577 points, 11 to scroll at most.
      await t.emit('account', { account: { name: 'Bo', email: 'bo@example.com', owned: [] }, message: null });
      await t.settle();
      assert.equal(await t.page.locator('#column .slot').count(), 7);
      assert.equal(await t.page.evaluate(() => document.getElementById('column').style.transform), 'translateY(-11px)');
    } finally {
      await t.close();
    }
  });
});

describe('motion', () => {
  it('tilts a card toward the pointer only when motion is allowed', async () => {
    for (const [reducedMotion, tilts] of [['no-preference', true], ['reduce', false]]) {
      const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')])), reducedMotion });
      try {
        const card = t.page.locator('#grid [data-id="mapo"]');
        const box = await card.boundingBox();
        await t.page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.25);
        await t.page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.1, { steps: 2 });
        const tr = await t.page.locator('#grid .cell').first().evaluate((c) => c.style.transform);
        if (tilts) {
          // Pointer near the top right corner: tilted back about x by about 2 and about y by about 2.4 degrees.
          const m = /^perspective\(760px\) rotateX\(([-\d.]+)deg\) rotateY\(([-\d.]+)deg\)$/.exec(tr);
          assert.ok(m, tr);
          assert.ok(Math.abs(Number(m[1]) - 2) < 0.3 && Math.abs(Number(m[2]) - 2.4) < 0.3, tr);
        } else {
          assert.equal(tr, '');
        }
        await t.page.mouse.move(5, 740);
        assert.equal(await t.page.locator('#grid .cell').first().evaluate((c) => c.style.transform), '');
      } finally {
        await t.close();
      }
    }
  });

  // WebKit gives an element whose opacity or transform is animated a compositing layer of its own for as
  // long as the animation runs; made and dropped inside a card as a sheet opened, such layers left the card
  // blank on screen for a frame or more. The light, the picture's growth and the deeper shadow come and go
  // as plain style: only the card's own layer moves.
  it('brings a card\'s light, picture growth and shadow in and out without animating a part of the card', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo'), h.row('yurk')])),
      reducedMotion: 'no-preference' });
    try {
      await t.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const looks = (id) => t.page.evaluate((cardId) => {
        const cell = document.querySelector(`#grid [data-id="${cardId}"]`).parentElement;
        const layered = ['opacity', 'transform', 'scale', 'rotate', 'translate', 'filter', 'backdrop-filter'];
        // Every running animation of a part of a card that WebKit would put on a layer of its own.
        const parts = document.getAnimations().filter((a) => {
          const target = a.effect && a.effect.target;
          if (!target || !target.closest('#grid')) return false;
          if (target.classList.contains('cell') && !a.effect.pseudoElement) return false;
          const props = a.transitionProperty ? [a.transitionProperty]
            : a.effect.getKeyframes().flatMap((k) => Object.keys(k));
          return props.some((p) => layered.includes(p));
        }).map((a) => `${a.effect.target.className || a.effect.target.localName}${a.effect.pseudoElement || ''} ${a.transitionProperty}`);
        document.getAnimations().forEach((a) => a.finish());
        const width = (n) => parseFloat(getComputedStyle(n).width);
        return {
          parts,
          sheen: Number(getComputedStyle(cell.querySelector('.sheen')).opacity),
          grown: Math.round(width(cell.querySelector('.pic img')) / width(cell.querySelector('.pic')) * 1000) / 1000,
          shadow: Number(getComputedStyle(cell, '::before').opacity),
        };
      }, id);
      const box = await t.page.locator('#grid [data-id="mapo"]').boundingBox();
      await t.page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.4, { steps: 2 });
      assert.deepEqual(await looks('mapo'), { parts: [], sheen: 1, grown: 1.025, shadow: 1 });
      await t.page.mouse.move(5, 740);
      assert.deepEqual(await looks('mapo'), { parts: [], sheen: 0, grown: 1, shadow: 0 });
      // The selected card keeps its resting shadow under the pointer.
      await t.page.evaluate(() => document.querySelector('#grid [data-id="yurk"]').parentElement.classList.add('sel'));
      const yurk = await t.page.locator('#grid [data-id="yurk"]').boundingBox();
      await t.page.mouse.move(yurk.x + yurk.width * 0.5, yurk.y + yurk.height * 0.3, { steps: 2 });
      assert.deepEqual(await looks('yurk'), { parts: [], sheen: 1, grown: 1.025, shadow: 0 });
    } finally {
      await t.close();
    }
  });

  it('lets a unit leave with its animation, or at once when motion is reduced or it is absent', async () => {
    const rows = [h.row('mapo', { installed: '1.2.0' })];
    for (const [reducedMotion, atOnce] of [['no-preference', false], ['reduce', true]]) {
      const t = await h.open({ replies: h.listReplies(h.view(rows)), reducedMotion });
      try {
        const r = await t.page.evaluate(async () => {
          const t0 = performance.now();
          await window.__m.rackOut('nope');
          const absent = performance.now() - t0;
          await window.__m.rackOut('mapo');
          return { absent, leave: performance.now() - t0 };
        });
        assert.ok(r.absent < 50, JSON.stringify(r));
        if (atOnce) assert.ok(r.leave < 50, JSON.stringify(r));
        else assert.ok(r.leave >= 400, JSON.stringify(r));
      } finally {
        await t.close();
      }
    }
  });
});

describe('grid', () => {
  it('orders the known ids first and the rest as listed, then the coming-soon cards', async () => {
    const rows = ['zzz', 'fosk', 'vep', 'abc', 'mapo', 'yurk'].map((id) => h.row(id));
    const t = await h.open({ replies: h.listReplies(h.view(rows)) });
    try {
      assert.deepEqual(await ids(t, '#grid .card'), ['mapo', 'yurk', 'vep', 'fosk', 'zzz', 'abc', 'hurvo', 'tobra', 'ibu']);
      const soon = t.page.locator('#grid .cell.soon');
      assert.deepEqual(await soon.locator('.card').evaluateAll((e) => e.map((x) => x.getAttribute('aria-label'))),
        ['HURVO, coming soon', 'TOBRA, coming soon', 'IBU, coming soon']);
      assert.deepEqual(await soon.locator('img').evaluateAll((e) => e.map((x) => x.alt)),
        ['HURVO plug-in', 'TOBRA plug-in', 'IBU app']);
      assert.deepEqual(await soon.locator('.chip').allTextContents(), ['Coming soon', 'Coming soon', 'Coming soon']);
      assert.equal(await soon.locator('.lamp').count(), 0);
      assert.equal(await t.page.locator('#grid [data-id="mapo"] img').getAttribute('alt'), 'MAPO plug-in');
      assert.equal(await t.page.locator('#grid [data-id="mapo"] img').getAttribute('src'), 'img/card-mapo.jpg');
      // A coming-soon card opens its sheet with its one line.
      await t.page.locator('#grid [data-id="ibu"]').click();
      assert.equal(await t.text('#infoName'), 'IBU');
      assert.equal(await t.text('#infoFormatNames'), 'App for Mac');
      assert.notEqual(await t.text('#infoDesc'), '');
    } finally {
      await t.close();
    }
  });

  it('asks for every card picture while the product list is still on its way', async () => {
    const t = await h.open({ replies: { ...h.listReplies(h.view([h.row('mapo')])), catalog: { hold: true } } });
    try {
      const r = await t.page.evaluate(() => ({
        faces: [...window.__m.FACES].map((id) => `/img/card-${id}.jpg`).sort(),
        asked: performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname)
          .filter((p) => p.startsWith('/img/card-')).sort(),
      }));
      assert.equal(r.faces.length, 14);
      assert.deepEqual(r.asked, r.faces);
      assert.equal(await t.page.locator('#grid .cell').count(), 0);
    } finally {
      await t.close();
    }
  });

  it('draws the pictures fetched ahead of the cards, and the name for one that failed then', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([h.row('mapo')])), failing: ['**/img/card-vep.jpg'] });
    try {
      const r = await t.page.evaluate(async () => {
        window.__m.warmFaces(['yurk', 'vep', 'nope']);
        // As at the start: the pictures have mostly come, or failed, before their cards are drawn.
        await new Promise((w) => setTimeout(w, 400));
        const boxes = Object.fromEntries(['yurk', 'vep', 'nope'].map((id) =>
          [id, window.__m.picture(id, id.toUpperCase(), id, 'pic', null)]));
        const img = (id) => boxes[id].querySelector('img');
        const until = Date.now() + 10000;
        while (Date.now() < until && !(img('yurk').complete && img('vep').complete && boxes.vep.textContent)) {
          await new Promise((w) => setTimeout(w, 10));
        }
        const look = (id) => ({ missing: boxes[id].classList.contains('missing'), text: boxes[id].textContent,
          ready: !!img(id) && img(id).complete && img(id).naturalWidth > 0,
          src: img(id) ? img(id).getAttribute('src') : null });
        return { yurk: look('yurk'), vep: look('vep'), nope: look('nope') };
      });
      assert.deepEqual(r.yurk, { missing: false, text: '', ready: true, src: 'img/card-yurk.jpg' });
      assert.deepEqual(r.vep, { missing: true, text: 'VEP', ready: false, src: 'img/card-vep.jpg' });
      assert.deepEqual(r.nope, { missing: true, text: 'NOPE', ready: false, src: null });
    } finally {
      await t.close();
    }
  });

  it('shows no coming-soon card for an empty list', async () => {
    const t = await h.open({ replies: h.listReplies(h.view([])) });
    try {
      assert.equal(await t.page.locator('#grid .cell').count(), 0);
      assert.equal(await t.page.locator('#column .slot').count(), 7);
    } finally {
      await t.close();
    }
  });

  it('picks the chip and the announced name for each card', async () => {
    const rows = [
      h.row('mapo', { installed: '1.0.0' }),
      h.row('kelvo2'),
      h.row('yurk', { access: 'owners' }),
      h.row('jorp2', { access: 'owners' }),
      h.row('vep', { access: 'owners', installed: '1.0.0' }),
      h.row('pul2'),
    ];
    const store = {
      mapo: { usd: 59, purchasable: true, description: 'M' },
      kelvo2: { usd: 35.4, purchasable: false, description: 'K' },
      yurk: { usd: 0.5, purchasable: true, description: 'Y' },
      jorp2: { usd: 12, purchasable: true, description: 'J' },
    };
    const me = { account: { name: 'Bo', email: 'bo@example.com', owned: ['jorp2'] }, message: null };
    const t = await h.open({
      replies: { ...h.listReplies(h.view(rows)), store_prices: { value: store }, account_state: { value: me } },
    });
    try {
      const cards = await t.page.locator('#grid .cell:not(.soon)').evaluateAll((cells) => cells.map((c) => ({
        id: c.querySelector('.card').dataset.id,
        label: c.querySelector('.card').getAttribute('aria-label'),
        chip: c.querySelector('.chip')?.textContent ?? null,
        link: c.querySelector('.chip')?.getAttribute('role') === 'link',
        lamp: c.querySelector('.lamp')?.title ?? null,
      })));
      assert.deepEqual(cards, [
        { id: 'mapo', label: 'MAPO, $59, update available', chip: '$59', link: true, lamp: 'Update available' },
        { id: 'kelvo2', label: 'KELVO2, $35.40', chip: '$35.40', link: false, lamp: null },
        { id: 'yurk', label: 'YURK, $0.50', chip: '$0.50', link: true, lamp: null },
        { id: 'jorp2', label: 'JORP2, owned', chip: 'Owned', link: false, lamp: null },
        { id: 'pul2', label: 'PUL2', chip: null, link: false, lamp: null },
        { id: 'vep', label: 'VEP, update available', chip: 'For owners', link: false, lamp: 'Update available' },
      ]);
    } finally {
      await t.close();
    }
  });

  it('opens the sheet from every chip on a card but the buy chip, which only opens the store', async () => {
    const rows = [h.row('mapo'), h.row('kelvo2'), h.row('jorp2'), h.row('vep', { access: 'owners' })];
    const store = {
      mapo: { usd: 59, purchasable: true, description: 'M' },
      kelvo2: { usd: 35.4, purchasable: false, description: 'K' },
    };
    const me = { account: { name: 'Bo', email: 'bo@example.com', owned: ['jorp2'] }, message: null };
    const t = await h.open({
      replies: { ...h.listReplies(h.view(rows)), store_prices: { value: store }, account_state: { value: me } },
    });
    try {
      const cases = [
        { what: 'a price that cannot be bought', id: 'kelvo2', chip: '$35.40', name: 'KELVO2' },
        { what: 'owned', id: 'jorp2', chip: 'Owned', name: 'JORP2' },
        { what: 'for owners', id: 'vep', chip: 'For owners', name: 'VEP' },
        { what: 'coming soon', id: 'fosk', chip: 'Coming soon', name: 'FOSK' },
      ];
      for (const c of cases) {
        if (await t.visible('#info')) await t.page.keyboard.press('Escape');
        assert.equal(await t.visible('#info'), false, c.what);
        const chip = t.page.locator(`#grid .cell:has(> [data-id="${c.id}"]) > .chip`);
        assert.equal(await chip.textContent(), c.chip, c.what);
        await chip.click();
        await t.settle();
        assert.equal(await t.visible('#info'), true, c.what);
        assert.equal(await t.text('#infoName'), c.name, c.what);
        assert.equal(await t.page.evaluate(() => window.__m.S.selected), c.id, c.what);
      }
      assert.equal(await t.count('open_store'), 0);

      await t.page.keyboard.press('Escape');
      await t.page.locator('#grid .cell:has(> [data-id="mapo"]) > .chip.buy').click();
      await t.settle();
      assert.deepEqual((await t.calls('open_store')).map((c) => c.args), [{ id: 'mapo', kind: 'buy' }]);
      assert.equal(await t.visible('#info'), false);
      assert.equal(await t.page.evaluate(() => window.__m.S.selected), null);
    } finally {
      await t.close();
    }
  });

  it('opens the store from a price chip without opening the sheet, and reads Buy under the pointer', async () => {
    const t = await h.open({
      replies: {
        ...h.listReplies(h.view([h.row('mapo')])),
        store_prices: { value: { mapo: { usd: 59, purchasable: true, description: 'M' } } },
        open_store: [{ value: null }, { reject: 'VAND could not open the store page.' }],
      },
    });
    try {
      const chip = t.page.locator('#grid .cell:has([data-id="mapo"]) .chip');
      assert.equal(await chip.getAttribute('title'), 'Buy MAPO');
      await chip.hover();
      assert.equal(await chip.textContent(), 'Buy');
      await chip.click();
      await t.settle();
      assert.deepEqual((await t.calls('open_store')).map((c) => c.args), [{ id: 'mapo', kind: 'buy' }]);
      assert.equal(await t.visible('#info'), false);
      await t.page.mouse.move(5, 740);
      assert.equal(await chip.textContent(), '$59');
      await chip.click();
      await t.settle();
      assert.equal(await t.text('#toast'), 'VAND could not open the store page.');
      assert.equal(await t.visible('#info'), false);
      // The card itself opens the sheet.
      await t.page.locator('#grid [data-id="mapo"]').click({ position: { x: 100, y: 60 } });
      assert.equal(await t.visible('#info'), true);
      assert.equal(await t.text('#infoName'), 'MAPO');
    } finally {
      await t.close();
    }
  });
});
