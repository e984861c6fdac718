// The page against the fixture server: 2,000 stations, every state, live
// updates pushed by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFixtureServer } from './fixture-server.mjs';
import { launch, newPage, WEB_DIST, artifact, tableRows, waitForTable, STATE_TEXT, drawnBars, apiBars } from './common.mjs';

const COUNT = 2000;
let server, browser;

before(async () => {
  server = await startFixtureServer({ webRoot: WEB_DIST, count: COUNT });
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function openTable(page) {
  const t0 = Date.now();
  await page.goto(server.url);
  await waitForTable(page, COUNT);
  return Date.now() - t0;
}

const byId = (a, b) => a.localeCompare(b, 'en', { numeric: true });

test('the table lists every station with its state in words and colour', async () => {
  const page = await newPage(browser);
  const ms = await openTable(page);
  console.log(`# ${COUNT} rows shown ${ms} ms after navigation`);
  const rows = await tableRows(page);
  assert.equal(rows.length, COUNT);
  const want = new Map(server.stations.map((s) => [s.id, s.state]));
  for (const r of rows) {
    assert.equal(r.state, want.get(r.id), r.id);
    // The state is there as text, not as colour alone.
    assert.ok(r.text.endsWith(STATE_TEXT[r.state]), `${r.id}: "${r.text}"`);
  }
  // Each state has its own colour: the first row of each, by the filter.
  const colours = {};
  for (const [state, text] of Object.entries(STATE_TEXT)) {
    await page.fill('#filter', text);
    const sel = `#stations tbody tr[data-state="${state}"] td.state`;
    await page.waitForSelector(sel);
    colours[state] = await page.$eval(sel, (td) => getComputedStyle(td).backgroundColor);
  }
  await page.fill('#filter', '');
  assert.equal(new Set(Object.values(colours)).size, 4, JSON.stringify(colours));
  assert.match(await page.textContent('#summary'), new RegExp(`^${COUNT} stations: `));
  // Only a window of the rows is in the document.
  const drawn = await page.locator('#stations tbody tr[data-id]').count();
  assert.ok(drawn < 100, `${drawn} rows in the document`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('columns sort both ways and the filter narrows the rows', async (t) => {
  const page = await newPage(browser);
  await openTable(page);
  const ids = server.stations.map((s) => s.id).sort(byId);
  const cases = [
    { column: 'Station', clicks: 1, key: (s) => s.id, dir: -1 },
    { column: 'State', clicks: 1, key: (s) => ['ok', 'late', 'down', 'never'].indexOf(s.state), dir: 1 },
    { column: 'Satellites', clicks: 2, key: (s) => (s.satellites ? Object.values(s.satellites).reduce((a, b) => a + b, 0) : null), dir: -1 },
    { column: 'Volts', clicks: 1, key: (s) => s.voltage_v, dir: 1 },
    { column: 'Daily %', clicks: 1, key: (s) => s.qc_completeness_pct, dir: 1 },
  ];
  const stations = new Map(server.stations.map((s) => [s.id, s]));
  for (const c of cases) {
    await t.test(`${c.column}, ${c.dir > 0 ? 'ascending' : 'descending'}`, async () => {
      for (let i = 0; i < c.clicks; i++) await page.click(`#stations thead th button:text-is("${c.column}")`);
      const got = (await tableRows(page)).map((r) => r.id);
      assert.equal(got.length, COUNT);
      const sort = await page.getAttribute(`#stations thead th:has(button:text-is("${c.column}"))`, 'aria-sort');
      assert.equal(sort, c.dir > 0 ? 'ascending' : 'descending');
      // Each row's value in order; unknown values last.
      const vals = got.map((id) => c.key(stations.get(id)));
      const firstNull = vals.indexOf(null);
      if (firstNull >= 0) assert.ok(vals.slice(firstNull).every((v) => v == null), 'unknown values last');
      const known = firstNull >= 0 ? vals.slice(0, firstNull) : vals;
      for (let i = 1; i < known.length; i++) {
        const d = typeof known[i] === 'string' ? byId(known[i - 1], known[i]) : known[i - 1] - known[i];
        assert.ok(d * c.dir <= 0, `${c.column}: ${known[i - 1]} before ${known[i]} at ${i}`);
      }
    });
  }
  await t.test('filter by state text, then by id', async () => {
    await page.fill('#filter', 'down');
    const down = server.stations.filter((s) => s.state === 'down').map((s) => s.id).sort();
    assert.deepEqual((await tableRows(page)).map((r) => r.id).sort(), down);
    assert.match(await page.textContent('.count'), new RegExp(`^${down.length} of ${COUNT}`));
    await page.fill('#filter', ids[1234].toLowerCase());
    assert.deepEqual((await tableRows(page)).map((r) => r.id), [ids[1234]]);
    await page.fill('#filter', '');
    assert.equal((await tableRows(page)).length, COUNT);
  });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('keyboard: rows take the focus, arrows move it, Enter opens the station', async () => {
  const page = await newPage(browser);
  await openTable(page);
  const ids = server.stations.map((s) => s.id).sort(byId);
  // From the filter, Tab passes the column buttons to the first row.
  await page.focus('#filter');
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement.matches('#stations tbody tr'))) break;
  }
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), ids[0]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), ids[1]);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#station');
  assert.equal(new URL(page.url()).hash, `#/station/${ids[1]}`);
  // Back to the table: the row opened has the focus again.
  await page.goBack();
  await page.waitForSelector('#stations');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), ids[1]);
  // The sort buttons work from the keyboard too.
  await page.focus('#stations thead th button:text-is("Station")');
  await page.keyboard.press('Enter');
  assert.equal((await tableRows(page))[0].id, ids[ids.length - 1]);
  // End goes to the last row, drawn into view though it was not.
  await page.focus('#stations tbody tr[data-id]');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), ids[0]);
  await page.keyboard.press('PageUp');
  await page.keyboard.press('ArrowDown');
  const at = await page.evaluate(() => Number(document.activeElement.getAttribute('aria-rowindex')));
  assert.ok(at < COUNT + 1 && at > COUNT - 40, `row ${at} after End, PageUp, ArrowDown`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the station view draws what the API gives', async (t) => {
  const page = await newPage(browser);
  // A station with a met sensor, one without, one never seen.
  const picks = [
    server.stations.find((s) => s.state === 'ok' && server.details.get(s.id).met),
    server.stations.find((s) => s.state === 'late' && !server.details.get(s.id).met),
    server.stations.find((s) => s.state === 'never'),
  ];
  for (const s of picks) {
    await t.test(`${s.id} (${s.state})`, async () => {
      const d = server.details.get(s.id);
      await page.goto(`${server.url}#/station/${s.id}`);
      await page.waitForSelector(`#station[data-id="${s.id}"]`);
      assert.equal(await page.textContent('[data-field="serial"]'), d.receiver ? d.receiver.serial : '–');
      assert.match(await page.textContent('[data-field="state"]'), new RegExp(STATE_TEXT[s.state]));
      assert.equal(await page.locator('#station svg.sky .sky-sat').count(), d.satellites_detail.length);
      const drawnSats = await page.$$eval('#station svg.sky .sky-sat', (g) => g.map((x) => x.dataset.sat).sort());
      assert.deepEqual(drawnSats, d.satellites_detail.map((x) => x.sat).sort());
      assert.equal(await page.locator('#station svg.sky path.track').count(), Object.keys(d.tracks).length);
      assert.deepEqual(await drawnBars(page), apiBars(d));
      const timelineDrawn = await page.locator('#timeline canvas').count();
      assert.equal(timelineDrawn > 0, d.timeline.length > 0);
      const met = await page.textContent('.met-panel');
      if (d.met) assert.match(met, /1013\.2 hPa/); else assert.match(met, /No meteorological sensor/);
    });
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

// The day's check as the API gives it: the figures, the note without
// elevations, the link to the report only when the monitor has it, and the
// due time when there is no check yet.
test('the daily quality panel shows the last check', async (t) => {
  const page = await newPage(browser);
  const detail = (id) => server.details.get(id);
  const picks = [
    ['with the navigation file and the report', (s) => detail(s.id).qc && detail(s.id).qc.report],
    ['before the navigation file was final', (s) => detail(s.id).qc && detail(s.id).qc.nav_file == null],
    ['no check yet', (s) => s.state !== 'never' && detail(s.id).qc == null],
    ['never seen', (s) => s.state === 'never'],
  ];
  const field = (f) => page.textContent(`.qc-panel [data-field="${f}"]`);
  const rms = (v) => (v == null ? '–' : `${v.toFixed(3)} m`);
  for (const [name, pick] of picks) {
    const s = server.stations.find(pick);
    const d = detail(s.id), q = d.qc;
    await t.test(`${s.id}: ${name}`, async () => {
      await page.goto(`${server.url}#/station/${s.id}`);
      await page.waitForSelector(`#station[data-id="${s.id}"] .qc-panel`);
      if (!q) {
        assert.equal(await field('qc-none'), 'No daily check yet.');
        const due = await field('qc-due');
        if (d.last_epoch_gps_s == null) assert.doesNotMatch(due, /next is due/);
        else {
          const end = (Math.floor(d.last_epoch_gps_s / 86400) + 1) * 86400;
          const utc = new Date((end + 315964800 - 18) * 1000).toISOString().replace('T', ' ').replace('.000Z', 'Z');
          assert.match(due, new RegExp(`after ${utc} \\(00:00 GPS time\\)`));
        }
        assert.equal(await page.locator('.qc-panel [data-field="qc-completeness"]').count(), 0);
        return;
      }
      assert.equal(await field('qc-completeness'),
        `${q.completeness_pct.toFixed(1)} % (${q.epochs_present} of ${q.epochs_expected} epochs) · ${
          q.completeness_pct >= 99 ? 'good' : q.completeness_pct >= 95 ? 'fair' : 'poor'}`);
      assert.equal(await field('qc-slips'), String(q.slips));
      assert.equal(await field('qc-mp1'), rms(q.mp1_rms_m));
      assert.equal(await field('qc-mp2'), rms(q.mp2_rms_m));
      const snr = await page.$$eval('.qc-panel [data-signal]', (xs) => xs.map((x) => [x.dataset.signal, Number(x.dataset.snr), x.textContent]));
      assert.deepEqual(snr, Object.keys(q.snr_mean_dbhz).sort().map((k) => [k, q.snr_mean_dbhz[k], `${k} ${q.snr_mean_dbhz[k].toFixed(1)}`]));
      assert.equal(await field('qc-file'), q.file.split('/').pop());
      assert.equal(await page.getAttribute('.qc-panel [data-field="qc-file"]', 'title'), q.file);
      assert.equal(await field('qc-nav'), q.nav_file ? q.nav_file.split('/').pop() : 'none');
      assert.equal(await field('qc-checked'), q.checked.replace('T', ' ').replace(/\.\d+Z$/, 'Z'));
      assert.equal(await page.locator('.qc-panel [data-field="qc-note"]').count(), q.nav_file == null ? 1 : 0);
      if (q.nav_file == null) assert.match(await field('qc-note'), /^No elevations: the day's navigation file was not final/);
      if (q.report) {
        assert.equal(await page.getAttribute('.qc-panel a[data-field="qc-report"]', 'href'), q.report);
        const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('.qc-panel a[data-field="qc-report"]')]);
        await tab.waitForLoadState();
        assert.equal(await tab.textContent('h1'), `Quality check: ${s.id}`);
        await tab.close();
      } else {
        assert.equal(await page.locator('.qc-panel a').count(), 0);
        assert.match(await field('qc-report-none'), /not beside the file/);
      }
      if (q.report) await page.locator('.qc-panel').screenshot({ path: artifact('fixture-qc-panel.png') });
    });
  }
  await t.test('the table colours completeness by class, and says it in the tip', async () => {
    await page.goto(server.url);
    await waitForTable(page, COUNT);
    const colours = {};
    for (const [cls, want] of [['qc-good', (v) => v >= 99], ['qc-fair', (v) => v >= 95 && v < 99], ['qc-poor', (v) => v < 95]]) {
      const s = server.stations.find((x) => x.qc_completeness_pct != null && want(x.qc_completeness_pct));
      await page.fill('#filter', s.id.toLowerCase());
      const sel = `#stations tr[data-id="${s.id}"] td.col-qc`;
      await page.waitForSelector(sel);
      assert.equal(await page.textContent(sel), s.qc_completeness_pct.toFixed(1));
      assert.ok(await page.$eval(sel, (td, c) => td.classList.contains(c), cls), `${s.id} ${s.qc_completeness_pct}: ${cls}`);
      assert.match(await page.getAttribute(sel, 'title'), new RegExp(cls.slice(3)));
      colours[cls] = await page.$eval(sel, (td) => getComputedStyle(td).backgroundColor);
    }
    assert.equal(new Set(Object.values(colours)).size, 3, JSON.stringify(colours));
    const none = server.stations.find((x) => x.qc_completeness_pct == null);
    await page.fill('#filter', none.id.toLowerCase());
    await page.waitForSelector(`#stations tr[data-id="${none.id}"] td.col-qc`);
    assert.equal(await page.textContent(`#stations tr[data-id="${none.id}"] td.col-qc`), '–');
  });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('live updates: a station event changes its row, "dropped" re-fetches the list', async () => {
  const page = await newPage(browser);
  await openTable(page);
  await page.waitForFunction(() => document.getElementById('live').dataset.status === 'live');
  const a = server.stations.find((s) => s.state === 'ok');
  server.push({ ...a, state: 'down', link: 'down' });
  await page.waitForSelector(`#stations tr[data-id="${a.id}"][data-state="down"]`);
  assert.match(await page.textContent(`#stations tr[data-id="${a.id}"] td.state`), /down$/);

  // A change the stream never carried shows only after the re-fetch.
  const b = server.stations.find((s) => s.state === 'late');
  await page.fill('#filter', b.id);
  await page.waitForSelector(`#stations tr[data-id="${b.id}"][data-state="late"]`);
  server.silently({ ...b, state: 'ok' });
  const before = server.hits.stations;
  server.dropped(17);
  await page.waitForSelector(`#stations tr[data-id="${b.id}"][data-state="ok"]`);
  assert.equal(server.hits.stations, before + 1);

  // A stream that breaks and comes back may have missed changes: the list
  // is fetched again once it is back.
  const c = server.stations.find((s) => s.state === 'down');
  await page.fill('#filter', c.id);
  await page.waitForSelector(`#stations tr[data-id="${c.id}"][data-state="down"]`);
  server.breakStreams();
  server.silently({ ...c, state: 'ok' });
  await page.waitForSelector(`#stations tr[data-id="${c.id}"][data-state="ok"]`);
  assert.equal(await page.getAttribute('#live', 'data-status'), 'live');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the open station view follows its station\'s events', async () => {
  const page = await newPage(browser);
  const s = server.stations.find((x) => x.state === 'ok' && x.id !== server.stations[0].id);
  await page.goto(`${server.url}#/station/${s.id}`);
  await page.waitForSelector(`#station[data-id="${s.id}"]`);
  await page.waitForFunction(() => document.getElementById('live').dataset.status === 'live');
  server.push({ ...s, state: 'late' });
  await page.waitForFunction(() => /late/.test(document.querySelector('[data-field="state"]').textContent), null, { timeout: 10000 });
  await page.context().close();
});

test('phone-sized window: the table and a station view fit its width', async () => {
  const page = await newPage(browser, { width: 390, height: 844 });
  await openTable(page);
  const widths = await page.evaluate(() => ({
    doc: document.documentElement.scrollWidth,
    stateCol: document.querySelector('#stations tbody td.state').getBoundingClientRect().right,
  }));
  assert.ok(widths.doc <= 390, `page ${widths.doc} px wide`);
  assert.ok(widths.stateCol <= 390, 'state column in view');
  await page.screenshot({ path: artifact('table-390x844.png') });
  const s = server.stations.find((x) => x.state === 'ok');
  await page.goto(`${server.url}#/station/${s.id}`);
  await page.waitForSelector('#station svg.sky');
  const sky = await page.$eval('#station svg.sky', (e) => e.getBoundingClientRect());
  assert.ok(sky.width > 200 && sky.right <= 390, `sky plot ${sky.width} px, right edge ${sky.right}`);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390);
  await page.screenshot({ path: artifact('station-390x844.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('screenshots at 1280x800', async () => {
  const page = await newPage(browser);
  await openTable(page);
  await page.screenshot({ path: artifact('fixture-table-1280x800.png') });
  const s = server.stations.find((x) => x.state === 'ok' && server.details.get(x.id).gaps.length && server.details.get(x.id).met);
  await page.goto(`${server.url}#/station/${s.id}`);
  await page.waitForSelector('#timeline canvas');
  await page.screenshot({ path: artifact('fixture-station-1280x800.png') });
  await page.context().close();
});

test('addresses that name no station', async (t) => {
  const page = await newPage(browser);
  const cases = [
    { hash: '#/station/NOPE00XXX', shows: '#station [role="alert"]', text: /Station not read: .*HTTP 404/ },
    { hash: '#/station/%E0%A4%A', shows: '#stations', text: null }, // not decodable: the table
    { hash: '#/elsewhere', shows: '#stations', text: null },
  ];
  for (const c of cases) {
    await t.test(c.hash, async () => {
      await page.goto(`${server.url}${c.hash}`);
      await page.waitForSelector(c.shows);
      if (c.text) assert.match(await page.textContent(c.shows), c.text);
    });
  }
  // The 404 of the first case is logged by the browser as a failed load;
  // no script error beyond it.
  assert.deepEqual(page.errors.filter((e) => !/404/.test(e)), []);
  await page.context().close();
});
