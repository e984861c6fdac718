// The view of one station (#/station/ID), drawn from /api/v1/stations/{id}.
import { stateInfo, num, age, time, satText, el, DASH, completeness, basename, gpsToUnix } from './format.js';
import { skyPlot, snrBars, snrElevation, enScatter, mean } from './plots.js';
import * as charts from './charts.js';

function dl(pairs) {
  const d = el('dl', { class: 'facts' });
  for (const [k, v, id] of pairs) d.append(el('dt', { text: k }), el('dd', { text: v == null || v === '' ? DASH : String(v), 'data-field': id || null }));
  return d;
}

function panel(titleText, cls, ...body) {
  return el('section', { class: `panel ${cls || ''}`, 'aria-label': titleText }, el('h2', { text: titleText }), ...body);
}

// The check of the station's last archived daily file (quevlan run).
function qcPanel(d) {
  const q = d.qc;
  if (!q) {
    // A daily file closes once the GPS day is over; its check follows.
    let due = '';
    if (d.last_epoch_gps_s != null && Number.isFinite(d.last_epoch_gps_s)) {
      const end = (Math.floor(d.last_epoch_gps_s / 86400) + 1) * 86400;
      due = ` The next is due when the day's file is archived, after ${time(new Date(gpsToUnix(end) * 1000).toISOString())} (00:00 GPS time).`;
    }
    return panel('Daily quality', 'qc-panel',
      el('p', { class: 'empty', 'data-field': 'qc-none', text: 'No daily check yet.' }),
      el('p', { class: 'legend', 'data-field': 'qc-due', text: `Each daily file the archive finishes is checked (quevlan run, qc on).${due}` }));
  }
  const c = completeness(q.completeness_pct);
  const rms = (v) => (v == null ? null : `${num(v, 3)} m`);
  const snr = Object.keys(q.snr_mean_dbhz || {}).sort();
  const facts = dl([
    ['Completeness', null, 'qc-completeness'],
    ['Cycle slips', num(q.slips), 'qc-slips'],
    ['MP1 RMS', rms(q.mp1_rms_m), 'qc-mp1'],
    ['MP2 RMS', rms(q.mp2_rms_m), 'qc-mp2'],
    ['SNR mean (dB-Hz)', null, 'qc-snr'],
    ['File', basename(q.file), 'qc-file'],
    ['Navigation', q.nav_file == null ? 'none' : basename(q.nav_file), 'qc-nav'],
    ['Checked', time(q.checked), 'qc-checked'],
  ]);
  const pct = facts.querySelector('[data-field="qc-completeness"]');
  pct.replaceChildren(
    el('span', { class: `qc-pct ${c ? c.cls : ''}` }, `${num(q.completeness_pct, 1)} %`),
    ` (${num(q.epochs_present)} of ${num(q.epochs_expected)} epochs)${c ? ` · ${c.text}` : ''}`);
  const sn = facts.querySelector('[data-field="qc-snr"]');
  if (snr.length) {
    sn.replaceChildren(...snr.map((k) => el('span', { class: 'qc-signal', 'data-signal': k, 'data-snr': String(q.snr_mean_dbhz[k]) },
      el('b', { text: k }), ` ${num(q.snr_mean_dbhz[k], 1)}`)));
  }
  facts.querySelector('[data-field="qc-file"]').title = q.file || '';
  if (q.nav_file) facts.querySelector('[data-field="qc-nav"]').title = q.nav_file;
  let note = null;
  if (q.nav_file == null) {
    note = 'No elevations: the day\'s navigation file was not final yet when this file was checked, so no figure is cut at the elevation mask.';
  } else if (!q.elevations) {
    note = q.elevation_note || 'No elevations.';
  }
  return panel('Daily quality', 'qc-panel', facts,
    note ? el('p', { class: 'note', 'data-field': 'qc-note', text: note }) : null,
    q.report
      ? el('p', { class: 'legend' }, el('a', { href: q.report, target: '_blank', rel: 'noopener', 'data-field': 'qc-report', text: 'The full report (HTML)' }))
      : el('p', { class: 'legend', 'data-field': 'qc-report-none', text: 'The HTML report is not beside the file any more.' }));
}

export function renderStation(root, d, history) {
  charts.destroyAll();
  const info = stateInfo(d.state);
  const r = d.receiver || {};
  root.replaceChildren();
  const view = el('article', { class: 'station', id: 'station', 'data-id': d.id, 'data-last-epoch': d.last_epoch || '' });
  view.append(
    el('nav', { class: 'crumbs' }, el('a', { href: '#/', text: '← all stations' })),
    el('h1', null, d.id, ' ',
      el('span', { class: `state-pill state-${d.state}`, 'data-field': 'state' },
        el('span', { 'aria-hidden': 'true', text: info.mark }), ` ${info.text}`)),
    el('p', { class: 'sub', text: `${d.source || DASH} · link ${d.link || DASH} · ${d.stage || DASH}${d.state_since ? ` · ${info.text} since ${time(d.state_since)}` : ''}` }),
  );

  const grid = el('div', { class: 'grid' });
  view.append(grid);

  grid.append(panel('Receiver', 'facts-panel', dl([
    ['Model', r.model, 'model'], ['Serial number', r.serial, 'serial'], ['Firmware', r.firmware, 'firmware'],
    ['Options', r.options], ['Antenna', r.antenna], ['Type', r.type_id],
    ['Last epoch', `${time(d.last_epoch)} (${age(d.last_epoch_age_s)} ago)`],
    ['Epoch rate', d.epoch_rate_hz == null ? null : `${num(d.epoch_rate_hz, 2)} Hz`],
    ['Epochs / gaps (1 h)', `${num(d.epochs_last_hour)} / ${num(d.gaps_last_hour)}`],
    ['Epochs / gaps (all)', `${num(d.epochs_total)} / ${num(d.gaps_total)}`],
    ['Satellites', satText(d.satellites)],
    ['SBAS', d.waas ? `${d.waas.state ?? DASH}${d.waas.prn != null ? `, PRN ${d.waas.prn}` : ''}` : null],
  ])));

  const sats = d.satellites_detail || [];
  grid.append(panel(`Sky (${sats.length} satellites)`, 'sky-panel', skyPlot(d),
    el('p', { class: 'legend' }, el('span', { class: 'ramp', 'aria-hidden': 'true' }), 'SNR 25 → 45 dB-Hz; lines: last hour')));

  const se = snrElevation(d);
  grid.append(panel('SNR against elevation', 'snr-el', se.svg,
    el('p', { class: 'legend' }, ...se.codes.map((c, i) => el('span', { class: `key series${i % 6}`, text: c })), el('span', { class: 'key past', text: 'last hour' }))));

  grid.append(panel('SNR per satellite and signal (dB-Hz)', 'wide bars-panel', el('div', { class: 'hscroll' }, snrBars(d))));

  const tlHost = el('div', { class: 'chart', id: 'timeline' });
  const gaps = d.gaps || [];
  grid.append(panel('Satellites tracked and gaps', 'wide', tlHost,
    el('p', { class: 'legend', text: gaps.length ? `${gaps.length} gaps in the last hour (red bands), ${gaps.reduce((a, g) => a + (g[1] || 0), 0).toFixed(0)} s in all` : 'No gaps in the last hour' })));

  const pos = d.position || {};
  const enu = (pos.enu_scatter_m || []).filter((p) => p.length >= 4);
  const posHost = el('div', { class: 'chart', id: 'up' });
  grid.append(panel('Position from the mean', 'pos-panel',
    enu.length ? enScatter(enu) : el('p', { class: 'empty', text: 'No positions yet' }),
    dl([['Last (ECEF, m)', pos.last ? pos.last.map((v) => v.toFixed(3)).join(', ') : null],
      ['RMS E/N/U (m)', pos.rms_m ? pos.rms_m.map((v) => (v == null ? DASH : v.toFixed(3))).join(' / ') : null]])));
  grid.append(panel('Height from the mean', 'wide', posHost));

  const pw = d.power;
  const pwHost = el('div', { class: 'chart', id: 'power' });
  grid.append(panel('Power and temperature', 'power-panel',
    dl([['Voltage', pw && pw.voltage_v != null ? `${num(pw.voltage_v, 2)} V` : null, 'voltage'],
      ['Temperature', pw && pw.temperature_c != null ? `${num(pw.temperature_c, 1)} °C` : null, 'temperature'],
      ['Read at', pw ? time(pw.time) : null]]), pwHost));

  const m = d.met;
  grid.append(panel('Meteorological readings', 'met-panel', m
    ? dl([['Pressure', m.pressure_hpa != null ? `${num(m.pressure_hpa, 1)} hPa` : null],
      ['Temperature', m.temperature_c != null ? `${num(m.temperature_c, 1)} °C` : null],
      ['Humidity', m.humidity_pct != null ? `${num(m.humidity_pct, 0)} %` : null],
      ['Read at', time(m.time)]])
    : el('p', { class: 'empty', text: 'No meteorological sensor' })));

  // Beside power and met: their row has room for a third.
  grid.append(qcPanel(d));

  const reports = d.reports_by_code || [];
  const rt = el('table', { class: 'reports' },
    el('thead', null, el('tr', null, ...['Code', 'Level', 'Count', 'Last'].map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', null, ...reports.map((x) => el('tr', { class: `level-${x.level}` },
      el('td', { text: String(x.code) }), el('td', { text: x.level || DASH }), el('td', { text: String(x.count) }), el('td', { text: x.last || DASH })))));
  grid.append(panel('Latest reports', 'wide', reports.length ? rt : el('p', { class: 'empty', text: 'No reports' }),
    d.reports && d.reports.last ? el('p', { class: 'last-report', text: `Last: ${d.reports.last}` }) : null));

  root.append(view);

  // uPlot measures its host, so the charts come once the view is in place.
  const tl = d.timeline || [];
  if (tl.length) charts.timeline(tlHost, tl, gaps);
  else tlHost.append(el('p', { class: 'empty', text: 'No epochs in the last hour' }));
  if (enu.length) {
    const mu = mean(enu.map((p) => p[3]));
    charts.series(posHost, '', enu.map((p) => p[0]), [{ label: 'up (m)', unit: 'm', values: enu.map((p) => p[3] - mu) }]);
  } else posHost.append(el('p', { class: 'empty', text: 'No positions yet' }));
  // The API gives the latest power reading only; the page keeps what it saw
  // while open.
  if (history && history.t.length > 1) {
    charts.series(pwHost, 'since this page opened', history.t, [
      { label: 'voltage (V)', unit: 'V', values: history.v, scale: 'V' },
      { label: 'temperature (°C)', unit: '°C', values: history.c, scale: 'C' }], true);
  }
  return view;
}

export function renderError(root, id, err) {
  charts.destroyAll();
  root.replaceChildren(el('article', { class: 'station', id: 'station', 'data-id': id },
    el('nav', { class: 'crumbs' }, el('a', { href: '#/', text: '← all stations' })),
    el('h1', { text: id }),
    el('p', { class: 'error', role: 'alert', text: `Station not read: ${err.message}` })));
}

export function leaveStation() {
  charts.destroyAll();
}
