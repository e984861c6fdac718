// make install's tree: the installed program serves the installed page
// (share/quevlan/web beside bin/), not the build tree's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, newPage, startQuevlan, waitForTable } from './common.mjs';

const BUILD = process.env.QUEVLAN_BUILD_DIR;
const CMAKE = process.env.QUEVLAN_CMAKE || 'cmake';
let prefix, browser;

before(async () => {
  assert.ok(BUILD, 'QUEVLAN_BUILD_DIR is not set: run the test from ctest');
  prefix = mkdtempSync(path.join(os.tmpdir(), 'quevlan-browser-install-'));
  const r = spawnSync(CMAKE, ['--install', BUILD, '--prefix', prefix], { encoding: 'utf8' });
  assert.equal(r.status, 0, `cmake --install failed:\n${r.stdout}${r.stderr}`);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  if (prefix) rmSync(prefix, { recursive: true, force: true });
});

test('the installed program serves share/quevlan/web', async () => {
  const web = path.join(prefix, 'share/quevlan/web');
  for (const f of ['index.html', 'static/main.js', 'static/style.css']) assert.ok(existsSync(path.join(web, f)), f);
  // A mark only the installed copy has.
  appendFileSync(path.join(web, 'index.html'), '<!-- installed copy -->\n');
  const q = await startQuevlan(['demo', '--duration', '120', '--monitor', '127.0.0.1:0'], { program: path.join(prefix, 'bin/quevlan'), cwd: os.tmpdir() });
  try {
    assert.match(await (await fetch(q.url)).text(), /<!-- installed copy -->/);
    const page = await newPage(browser);
    await page.goto(q.url);
    await waitForTable(page, 1);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await q.stop();
  }
});
