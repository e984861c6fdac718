// The multi-station service: a simulator killed under "quevlan run" turns
// its row "down". run.mjs skips this file while the program has no "run".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, newPage, artifact, startQuevlan, QUEVLAN_SIM } from './common.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Two quevlan-sim receivers on loopback TCP (each prints its address as its
// first line) and "quevlan run" on a station file naming both, its monitor
// on a free loopback port.
async function startStations() {
  if (!QUEVLAN_SIM) throw new Error('QUEVLAN_SIM_BIN is not set: run the test from ctest');
  const dir = mkdtempSync(path.join(os.tmpdir(), 'quevlan-browser-run-'));
  const sims = [];
  const startSim = () => new Promise((ok, fail) => {
    const p = spawn(QUEVLAN_SIM, ['--tcp', '127.0.0.1:0', '--now', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
    sims.push(p);
    let out = '';
    const timer = setTimeout(() => fail(new Error('quevlan-sim printed no address within 10 s')), 10000);
    p.stdout.setEncoding('utf8').on('data', (c) => {
      out += c;
      const line = out.split('\n')[0];
      if (out.includes('\n')) { clearTimeout(timer); ok(line.trim()); }
    });
    p.on('exit', (code) => fail(new Error(`quevlan-sim exited ${code}`)));
  });
  const [a, b] = [await startSim(), await startSim()];
  const victim = 'VICT00DNK', survivor = 'SURV00DNK';
  writeFileSync(path.join(dir, 'stations.toml'), [
    '[service]', 'archive = "archive"', 'monitor = "127.0.0.1:0"', '',
    '[[station]]', `name = "${victim}"`, `source = "tcp:${a}"`, '',
    '[[station]]', `name = "${survivor}"`, `source = "tcp:${b}"`, ''].join('\n'));
  let q;
  try {
    q = await startQuevlan(['run', path.join(dir, 'stations.toml')]);
  } catch (err) {
    for (const p of sims) p.kill('SIGKILL');
    throw err;
  }
  const stop = q.stop;
  q.stop = async () => {
    const rc = await stop();
    for (const p of sims) if (p.exitCode == null) p.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
    return rc;
  };
  return { q, victim, survivor, kill: async () => { sims[0].removeAllListeners('exit'); sims[0].kill('SIGKILL'); } };
}

test('a killed simulator turns its row "down", the other stays "ok"', async () => {
  const { q, victim, survivor, kill } = await startStations();
  try {
    const page = await newPage(browser);
    await page.goto(q.url);
    await page.waitForSelector(`#stations tr[data-id="${victim}"][data-state="ok"]`, { timeout: 30000 });
    await page.waitForSelector(`#stations tr[data-id="${survivor}"][data-state="ok"]`, { timeout: 30000 });
    await kill();
    // Live by the event stream, no reload.
    await page.waitForSelector(`#stations tr[data-id="${victim}"][data-state="down"]`, { timeout: 60000 });
    assert.match(await page.textContent(`#stations tr[data-id="${victim}"] td.state`), /down$/);
    assert.equal(await page.getAttribute(`#stations tr[data-id="${survivor}"]`, 'data-state'), 'ok');
    await page.screenshot({ path: artifact('run-down-1280x800.png') });
    assert.deepEqual(page.errors, []);
  } finally {
    await q.stop();
  }
});
