// The multi-station service: a simulator killed under "quevlan run" turns
// its row "down". run.mjs skips this file while the program has no "run".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newPage, artifact, startQuevlan } from './common.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// TODO(lead): start two simulators and "quevlan run" on a station file that
// names both, with --monitor 127.0.0.1:0, then kill one simulator. The
// options of "run" are not fixed yet; startStations() is the only part that
// depends on them.
async function startStations() {
  throw new Error('quevlan run: how the stations are given is not settled yet');
}

test('a killed simulator turns its row "down", the other stays "ok"', async () => {
  const { q, victim, survivor, kill } = await startStations(startQuevlan);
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
