// What the browser tests share: the paths ctest hands over, the browser,
// and a page that fails the test on a script error.
import { createRequire } from 'node:module';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(process.env.QUEVLAN_WEB_DIR || path.join(here, '../../web'));
export const WEB_DIST = process.env.QUEVLAN_WEB_DIST || path.join(WEB_DIR, 'dist');
export const ARTIFACTS = process.env.QUEVLAN_BROWSER_ARTIFACTS || path.resolve(here, '../../build/browser-artifacts');
export const CHROMIUM = process.env.QUEVLAN_CHROMIUM || '/usr/bin/chromium';
export const QUEVLAN = process.env.QUEVLAN_BIN || '';
export const QUEVLAN_SIM = process.env.QUEVLAN_SIM_BIN || '';

// playwright-core is the page project's devDependency, under web/node_modules.
const require = createRequire(path.join(WEB_DIR, 'package.json'));
const pw = await import(pathToFileURL(require.resolve('playwright-core')).href);
export const chromium = pw.chromium || pw.default.chromium;

export async function launch() {
  // --no-sandbox: the suite may run as root in a container, where Chromium's
  // sandbox cannot start; the pages are our own.
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
}

export async function newPage(browser, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  return page;
}

export function artifact(name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// The table's rows as the page shows them, in order: id, state attribute,
// state text. The table draws the rows in view only, so this scrolls it
// from top to bottom as a user would.
export async function tableRows(page) {
  return page.evaluate(async () => {
    const table = document.getElementById('stations');
    const sc = table.parentElement;
    const frame = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const rows = new Map();
    sc.scrollTop = 0;
    await frame();
    for (;;) {
      const top = sc.getBoundingClientRect().top, bottom = top + sc.clientHeight;
      for (const tr of table.querySelectorAll('tbody tr[data-id]')) {
        const r = tr.getBoundingClientRect();
        if (r.bottom <= top || r.top >= bottom) continue; // kept for the focus, not in view
        rows.set(Number(tr.getAttribute('aria-rowindex')), {
          id: tr.dataset.id, state: tr.dataset.state, text: tr.querySelector('td.state').textContent.trim(),
        });
      }
      if (sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1) break;
      sc.scrollTop += Math.max(30, sc.clientHeight - 60);
      await frame();
    }
    sc.scrollTop = 0;
    await frame();
    const count = Number(table.getAttribute('aria-rowcount')) - 1;
    const out = [...rows.entries()].sort((a, b) => a[0] - b[0]);
    // Every position from 2 (after the header) to the count, once.
    if (out.length !== count || out.some(([i], k) => i !== k + 2)) {
      throw new Error(`rows seen at ${out.length} positions, the table says ${count}`);
    }
    return out.map((e) => e[1]);
  });
}

// Until the table has drawn n stations in all.
export async function waitForTable(page, n) {
  await page.waitForFunction((k) => {
    const t = document.getElementById('stations');
    return t && t.getAttribute('aria-rowcount') === String(k + 1) && t.querySelector('tbody tr[data-id]');
  }, n);
}

export const STATE_TEXT = { ok: 'ok', late: 'late', down: 'down', never: 'never seen' };

// The SNR bars as drawn: "G05 C1C" -> value.
export async function drawnBars(page) {
  return page.$$eval('#station svg.bars rect.bar', (rs) => Object.fromEntries(
    rs.map((r) => [`${r.dataset.sat} ${r.dataset.code}`, r.dataset.snr === '' ? null : Number(r.dataset.snr)])));
}

export function apiBars(detail) {
  const out = {};
  for (const s of detail.satellites_detail || []) for (const g of s.signals || []) out[`${s.sat} ${g.code}`] = g.snr_dbhz;
  return out;
}

// The program as a user starts it: its monitor's address from what it
// prints ("monitor on http://127.0.0.1:PORT/"), stopped with SIGINT.
import { spawn } from 'node:child_process';
export async function startQuevlan(args, { timeoutMs = 30000, program = QUEVLAN, cwd } = {}) {
  if (!program) throw new Error('QUEVLAN_BIN is not set: run the test from ctest');
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], cwd });
  let out = '';
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`no "monitor on" line within ${timeoutMs} ms; output:\n${out}`)), timeoutMs);
    const look = (chunk) => {
      out += chunk;
      const m = /monitor on (http:\/\/[^\s]+)/.exec(out);
      if (m) { clearTimeout(timer); ok(m[1].endsWith('/') ? m[1] : `${m[1]}/`); }
    };
    child.stdout.setEncoding('utf8').on('data', look);
    child.stderr.setEncoding('utf8').on('data', look);
    child.on('exit', (code) => { clearTimeout(timer); fail(new Error(`quevlan ${args.join(' ')} exited ${code} first; output:\n${out}`)); });
  });
  child.removeAllListeners('exit');
  return {
    url, child, output: () => out,
    async stop() {
      if (child.exitCode != null || child.signalCode != null) return child.exitCode;
      const done = new Promise((ok) => child.on('exit', (code, sig) => ok(code ?? sig)));
      child.kill('SIGINT');
      return done;
    },
  };
}

export async function getJson(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
  return r.json();
}

// Every detail document the page fetched, by station and last epoch, so that
// what is drawn is compared with the very document it was drawn from.
export function recordDetails(page) {
  const seen = [];
  page.on('response', async (res) => {
    if (!/\/api\/v1\/stations\/[^/]+$/.test(new URL(res.url()).pathname) || !res.ok()) return;
    try { seen.push(await res.json()); } catch { /* the page navigated away */ }
  });
  return (id, lastEpoch) => seen.filter((d) => d.id === id && (d.last_epoch || '') === lastEpoch).pop();
}
