'use strict';

// Loads the page's real files from a loopback server (with the same strict
// content-security policy the application sends) into headless Chromium, with
// a scripted stand-in for the application's bridge injected before the page's
// own script runs.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const FRONTEND = path.resolve(__dirname, '../../frontend');

// The policy the application sends with every file, read from its configuration so that the tests
// never run under a copy that has drifted (the shell's own script hash aside: the fake bridge is put in
// by the browser's tooling, which no policy governs).
function readPolicy() {
  const config = fs.readFileSync(path.resolve(__dirname, '../../app/config.cpp'), 'utf8');
  const block = /c\.csp = \{([\s\S]*?)\n\s*\};/.exec(config);
  if (!block) throw new Error('app/config.cpp holds no c.csp table');
  const out = [];
  for (const m of block[1].matchAll(/\{"([^"]+)",\s*\{([^}]*)\}\}/g)) {
    const sources = [...m[2].matchAll(/"([^"]*)"/g)].map((x) => x[1]);
    out.push([m[1], ...sources].join(' '));
  }
  if (!out.some((d) => d.startsWith('script-src '))) throw new Error('the policy read has no script-src');
  return out.join('; ');
}

const CSP = readPolicy();

// Every module of the page but the bridge (whose command functions share names with the page's own),
// which a test may reach through `window.__m`.
const MODULES = fs.readdirSync(FRONTEND).filter((f) => f.endsWith('.js') && f !== 'bridge.js').map((f) => f.slice(0, -3));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
};

function serve() {
  const srv = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (rel === '/') rel = '/index.html';
    const file = path.resolve(FRONTEND, '.' + rel);
    if (!file.startsWith(FRONTEND + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    });
  });
  return new Promise((resolve) => {
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      resolve({ url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((r) => srv.close(r)) });
    });
  });
}

// Runs inside the page before app.js. The test's script of replies comes in
// the address's "setup" parameter. Each command answers from
// `replies[cmd]`: {value}, {reject: text}, {hold: true} (the test settles it
// later), {never: true}; an array is a queue whose last entry repeats. A
// command without a scripted reply answers null.
function installFake() {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const setup = JSON.parse(new URLSearchParams(location.search).get('setup') || '{}');
  const fake = {
    calls: [],
    held: [],
    handlers: {},
    replies: setup.replies || {},
    violations: [],
  };
  fake.invoke = (cmd, args) => {
    fake.calls.push({ cmd, args: clone(args) });
    let r = fake.replies[cmd];
    if (Array.isArray(r)) r = r.length > 1 ? r.shift() : r[0];
    if (r === undefined) r = { value: null };
    if (r.hold) return new Promise((resolve, reject) => fake.held.push({ cmd, resolve, reject }));
    if (r.never) return new Promise(() => {});
    if ('reject' in r) return Promise.reject(r.reject);
    return Promise.resolve(clone(r.value));
  };
  fake.listen = (name, handler) => {
    (fake.handlers[name] = fake.handlers[name] || []).push(handler);
    return Promise.resolve(() => {});
  };
  fake.emit = (name, payload) => {
    for (const h of fake.handlers[name] || []) h({ event: name, id: 1, payload: clone(payload) });
  };
  fake.take = (cmd) => {
    const i = fake.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    return fake.held.splice(i, 1)[0];
  };
  fake.settle = (cmd, value) => fake.take(cmd).resolve(clone(value));
  fake.fail = (cmd, text) => fake.take(cmd).reject(text);
  fake.count = (cmd) => fake.calls.filter((c) => c.cmd === cmd).length;
  fake.names = () => fake.calls.map((c) => c.cmd);
  document.addEventListener('securitypolicyviolation', (e) => {
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.__VAND__ = { invoke: fake.invoke, listen: fake.listen, covered: setup.covered === true };
  window.__fake = fake;
}

let browserPromise = null;

// A plain launch runs on a fresh temporary profile of its own.
function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ],
    });
  }
  return browserPromise;
}

let serverPromise = null;

function server() {
  if (!serverPromise) serverPromise = serve();
  return serverPromise;
}

async function shutdown() {
  shared = null;
  if (browserPromise) await (await browserPromise).close();
  if (serverPromise) await (await serverPromise).close();
  browserPromise = null;
  serverPromise = null;
}

async function newPage(b, opts) {
  const ctx = await b.newContext({
    viewport: opts.viewport || { width: 1376, height: 768 },
    reducedMotion: opts.reducedMotion || 'reduce',
  });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(installFake);
  // As in a window that is not shown: no frame is ever painted.
  if (opts.frames === false) await page.addInitScript(() => { window.requestAnimationFrame = () => 0; });
  return { ctx, page, errors };
}

// Starting a browser page costs far more than loading the document again, so
// tests without a fake clock share one page and navigate it afresh.
let shared = null;

// Opens the page. Options: replies, viewport, reducedMotion, clock (a start
// time: timers then run only when the test moves the clock), frames (false:
// the page paints no frame, and `settle` must not be used), failing (address
// patterns whose files fail to load from the page's start on).
async function open(opts = {}) {
  const b = await browser();
  const srv = await server();
  let slot;
  if (opts.frames === false || opts.failing) {
    slot = await newPage(b, opts);
    for (const pattern of opts.failing || []) await slot.page.route(pattern, (route) => route.abort());
  } else if (opts.clock !== undefined) {
    slot = await newPage(b, opts);
    await slot.page.clock.install({ time: opts.clock });
    // Time runs from the install on; pause a little later so the start is in the future.
    await slot.page.clock.pauseAt(opts.clock + 10000);
  } else {
    if (!shared) shared = await newPage(b, {});
    slot = shared;
    slot.errors.length = 0;
    await slot.page.setViewportSize(opts.viewport || { width: 1376, height: 768 });
    await slot.page.emulateMedia({ reducedMotion: opts.reducedMotion || 'reduce' });
  }
  const { page, ctx, errors } = slot;
  const setup = { replies: opts.replies || {}, covered: opts.covered === true };
  await page.goto(`${srv.url}?setup=${encodeURIComponent(JSON.stringify(setup))}`);
  // The page's modules keep their functions and state to themselves: a test reaches them through
  // `window.__m`, which looks a name up in every module (live, so a module's changing values read fresh).
  await page.evaluate(async (mods) => {
    const spaces = await Promise.all(mods.map((n) => import(`/${n}.js`)));
    window.__m = new Proxy({}, {
      get: (_, k) => spaces.find((ns) => k in ns)?.[k],
    });
  }, MODULES);
  const t = {
    page,
    ctx,
    errors,
    close: async () => {
      if (slot !== shared) await ctx.close();
    },
    // Lets replies and the frames they schedule run.
    settle: async () => {
      if (opts.clock !== undefined) {
        for (let i = 0; i < 3; i++) await page.clock.runFor(20);
      } else {
        for (let i = 0; i < 3; i++) {
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
        }
      }
    },
    count: (cmd) => page.evaluate((c) => window.__fake.count(c), cmd),
    names: () => page.evaluate(() => window.__fake.names()),
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c), cmd),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]),
    settleCall: (cmd, value) => page.evaluate(([c, v]) => window.__fake.settle(c, v), [cmd, value]),
    failCall: (cmd, text) => page.evaluate(([c, v]) => window.__fake.fail(c, v), [cmd, text]),
    reply: (cmd, r) => page.evaluate(([c, v]) => { window.__fake.replies[c] = v; }, [cmd, r]),
    violations: () => page.evaluate(() => window.__fake.violations),
    text: (sel) => page.locator(sel).textContent(),
    // Opens a product's sheet from its card, closing a sheet that covers the grid first.
    openSheet: async (id) => {
      if (await page.locator('#info').isVisible()) await page.keyboard.press('Escape');
      await page.locator(`#grid [data-id="${id}"]`).click({ position: { x: 100, y: 60 } });
    },
    visible: (sel) => page.locator(sel).isVisible(),
  };
  if (opts.frames !== false) await t.settle();
  return t;
}

// ---- fixtures -------------------------------------------------------------

function fmt(format, installed, installedAt = null) {
  return { format, name: `X.${format}`, installed, installed_at: installed ? installedAt : null };
}

function row(id, opts = {}) {
  const installed = opts.installed === undefined ? null : opts.installed;
  const version = opts.version || '1.2.0';
  let overall = opts.overall;
  if (!overall) overall = installed === null ? 'not_installed' : installed === version ? 'up_to_date' : 'update_available';
  return {
    id,
    name: opts.name || id.toUpperCase(),
    version,
    released: null,
    note: opts.note || `Fixes in ${version}.`,
    access: opts.access || 'public',
    formats: opts.formats || [fmt('vst3', installed), fmt('au', installed)],
    overall,
    has_previous: false,
    manual: false,
  };
}

function view(rows, extra = {}) {
  return {
    source: 'live', checked: '2025-11-15T10:00:00Z', stale: false, can_install: true,
    notice: null, notice_kind: null, seq: 7, generated: '2025-11-03T09:00:00Z', expires: '2026-01-01T00:00:00Z',
    rows, refused: null, refused_kind: null, ...extra,
  };
}

function refused(kind = 'first_run', extra = {}) {
  return {
    source: '', checked: null, stale: false, can_install: false, notice: null, notice_kind: null, seq: 0,
    generated: '', expires: '', rows: [],
    refused: kind === 'first_run' ? 'No product info yet. Connect to the internet so VAND can check.'
      : 'VAND could not confirm its product info came from ZEV AUDIO, so it ignored it. Check for updates to try again.',
    refused_kind: kind,
    ...extra,
  };
}

const EXTRAS = { store: {}, account: null, demo: false, open: null, platform: 'mac' };
const VAND = { version: '1.0.21', update: null, can_update: true, after_update: null };

// Replies for a page that starts with a list and checks to the same list.
function listReplies(v, more = {}) {
  return {
    catalog: { value: v },
    extras: { value: EXTRAS },
    vand_state: { value: VAND },
    refresh: { value: v },
    store_prices: { value: {} },
    account_state: { value: { account: null, message: null } },
    plugin_reports: { value: { off: false, reports: [] } },
    ...more,
  };
}

module.exports = { open, shutdown, row, fmt, view, refused, listReplies, EXTRAS, VAND, CSP, FRONTEND };
