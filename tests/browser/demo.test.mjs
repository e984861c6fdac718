// The page served by the real program: quevlan demo --monitor, one
// simulated receiver over the loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, newPage, artifact, startQuevlan, getJson, tableRows, waitForTable, STATE_TEXT, drawnBars, apiBars, recordDetails } from './common.mjs';

let q, browser;

before(async () => {
  q = await startQuevlan(['demo', '--duration', '600', '--monitor', '127.0.0.1:0']);
  browser = await launch();
  // Until the station has epochs and satellites with positions.
  for (let i = 0; i < 120; i++) {
    const doc = await getJson(`${q.url}api/v1/stations`);
    const s = doc.stations[0];
    if (s && s.state === 'ok') {
      const d = await getJson(`${q.url}api/v1/stations/${encodeURIComponent(s.id)}`);
      if ((d.satellites_detail || []).some((x) => x.azimuth_deg != null)) return;
    }
    await new Promise((ok) => setTimeout(ok, 500));
  }
  throw new Error(`the demo's station never came to "ok" with satellites; output:\n${q.output()}`);
});
after(async () => {
  await browser?.close();
  if (q) {
    const rc = await q.stop();
    assert.ok(rc === 0 || rc === 5, `quevlan demo ended with ${rc} after SIGINT`);
  }
});

test('the page is the built one, its files served by the program', async () => {
  const r = await fetch(q.url);
  assert.equal(r.status, 200);
  assert.match(await r.text(), /<script type="module" src="\/static\/main.js">/);
  for (const f of ['static/main.js', 'static/style.css']) assert.equal((await fetch(q.url + f)).status, 200, f);
});

test('the table lists every station of the API with its state', async () => {
  const page = await newPage(browser);
  await page.goto(q.url);
  const api = await getJson(`${q.url}api/v1/stations`);
  assert.equal(api.schema, 1);
  await waitForTable(page, api.stations.length);
  // States move on: compare with the list as it is when the page agrees.
  let rows, want;
  for (let i = 0; i < 10; i++) {
    rows = await tableRows(page);
    want = (await getJson(`${q.url}api/v1/stations`)).stations;
    if (rows.every((r) => want.find((s) => s.id === r.id)?.state === r.state)) break;
    await page.waitForTimeout(500);
  }
  assert.deepEqual(rows.map((r) => r.id).sort(), want.map((s) => s.id).sort());
  for (const r of rows) {
    assert.equal(r.state, want.find((s) => s.id === r.id).state, r.id);
    assert.ok(r.text.endsWith(STATE_TEXT[r.state]), r.text);
  }
  await page.waitForFunction(() => document.getElementById('live').dataset.status === 'live');
  await page.screenshot({ path: artifact('demo-table-1280x800.png') });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the station view: serial number, a point per satellite, the last epoch\'s SNR', async () => {
  const page = await newPage(browser);
  const detailOf = recordDetails(page);
  const { stations } = await getJson(`${q.url}api/v1/stations`);
  const id = stations[0].id;
  await page.goto(q.url);
  await page.click(`#stations tr[data-id="${id}"]`);
  await page.waitForSelector(`#station[data-id="${id}"] svg.sky`);
  // The view follows the station; take what is drawn at one moment and the
  // document it was drawn from.
  const drawn = await page.evaluate(() => {
    const v = document.getElementById('station');
    return {
      lastEpoch: v.dataset.lastEpoch,
      serial: v.querySelector('[data-field="serial"]').textContent,
      sky: [...v.querySelectorAll('svg.sky .sky-sat')].map((g) => g.dataset.sat).sort(),
      bars: Object.fromEntries([...v.querySelectorAll('svg.bars rect.bar')].map((r) => [`${r.dataset.sat} ${r.dataset.code}`, r.dataset.snr === '' ? null : Number(r.dataset.snr)])),
    };
  });
  const d = detailOf(id, drawn.lastEpoch);
  assert.ok(d, `the page drew from a document with last_epoch ${drawn.lastEpoch}`);
  assert.equal(d.schema, 1);
  assert.ok(d.receiver && d.receiver.serial, 'the API names the receiver\'s serial number');
  assert.equal(drawn.serial, d.receiver.serial);
  const placed = d.satellites_detail.filter((x) => x.azimuth_deg != null && x.elevation_deg != null);
  console.log(`# ${d.satellites_detail.length} satellites in the last epoch, ${placed.length} with a position`);
  assert.ok(placed.length > 0);
  assert.deepEqual(drawn.sky, placed.map((x) => x.sat).sort());
  assert.deepEqual(drawn.bars, apiBars(d));
  // And the API at this moment is the same station and receiver.
  const now = await getJson(`${q.url}api/v1/stations/${encodeURIComponent(id)}`);
  assert.equal(now.receiver.serial, drawn.serial);
  // A demo archives nothing, so no daily check: the API says null, the
  // panel says so, and the monitor has no report to give.
  assert.equal(d.qc, null);
  assert.equal(await page.textContent('.qc-panel [data-field="qc-none"]'), 'No daily check yet.');
  assert.equal((await fetch(`${q.url}api/v1/stations/${encodeURIComponent(id)}/qc.html`)).status, 404);
  await page.waitForSelector('#timeline canvas, #timeline .empty');
  await page.screenshot({ path: artifact('demo-station-1280x800.png') });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('/metrics names the station', async () => {
  const { stations } = await getJson(`${q.url}api/v1/stations`);
  const text = await (await fetch(`${q.url}metrics`)).text();
  assert.match(text, new RegExp(`quevlan_station_link_up\\{station="${stations[0].id}"\\} 1`));
});
