// Hand-drawn SVG plots: the sky plot, the SNR bars and two scatters. Each is
// a few dozen elements that carry their values as data attributes, which
// also lets the browser tests read what was drawn.
import { snrColour, gpsToUnix } from './format.js';

const NS = 'http://www.w3.org/2000/svg';

function s(tag, attrs, ...children) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) if (v != null) e.setAttribute(k, String(v));
  for (const c of children) if (c != null) e.append(c);
  return e;
}

function title(text) {
  return s('title', {}, text);
}

function svg(w, h, label) {
  return s('svg', { viewBox: `0 0 ${w} ${h}`, role: 'img', 'aria-label': label, class: 'plot' });
}

export function bestSnr(sat) {
  let best = null;
  for (const g of sat.signals || []) if (g.snr_dbhz != null && (best == null || g.snr_dbhz > best)) best = g.snr_dbhz;
  return best;
}

// Azimuth clockwise from north, elevation 90 at the centre.
function skyXY(az, elev, r, c) {
  const rr = r * (1 - Math.max(0, Math.min(90, elev)) / 90);
  const a = (az * Math.PI) / 180;
  return [c + rr * Math.sin(a), c - rr * Math.cos(a)];
}

export function skyPlot(detail) {
  const W = 320, C = W / 2, R = C - 22;
  const g = svg(W, W, 'Sky plot: satellites by azimuth and elevation, coloured by SNR');
  g.classList.add('sky');
  for (const e of [0, 30, 60]) {
    g.append(s('circle', { cx: C, cy: C, r: R * (1 - e / 90), class: 'grid' }));
    if (e) g.append(s('text', { x: C + 3, y: C - R * (1 - e / 90) + 11, class: 'tick' }, `${e}°`));
  }
  for (const [az, name] of [[0, 'N'], [90, 'E'], [180, 'S'], [270, 'W']]) {
    const [x, y] = skyXY(az, 0, R, C);
    const [lx, ly] = skyXY(az, -12, R, C);
    g.append(s('line', { x1: C, y1: C, x2: x, y2: y, class: 'grid' }));
    g.append(s('text', { x: lx, y: ly + 4, class: 'compass', 'text-anchor': 'middle' }, name));
  }
  const tracks = detail.tracks || {};
  const tg = s('g', { class: 'tracks' });
  for (const [sat, pts] of Object.entries(tracks)) {
    if (!Array.isArray(pts) || pts.length < 2) continue;
    const d = pts.filter((p) => p[1] != null && p[2] != null)
      .map((p, i) => { const [x, y] = skyXY(p[1], p[2], R, C); return `${i ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`; })
      .join('');
    tg.append(s('path', { d, class: 'track', 'data-sat': sat }));
  }
  g.append(tg);
  const pg = s('g', { class: 'sats' });
  for (const sat of detail.satellites_detail || []) {
    if (sat.azimuth_deg == null || sat.elevation_deg == null) continue;
    const [x, y] = skyXY(sat.azimuth_deg, sat.elevation_deg, R, C);
    const snr = bestSnr(sat);
    pg.append(s('g', { class: 'sky-sat', 'data-sat': sat.sat, transform: `translate(${x.toFixed(1)},${y.toFixed(1)})` },
      title(`${sat.sat}: azimuth ${sat.azimuth_deg.toFixed(0)}°, elevation ${sat.elevation_deg.toFixed(0)}°, SNR ${snr == null ? 'unknown' : snr.toFixed(1) + ' dB-Hz'}`),
      s('circle', { r: 10, fill: snrColour(snr) }),
      s('text', { y: 3, 'text-anchor': 'middle', class: sat.sat.length > 3 ? 'sat-label long' : 'sat-label' }, sat.sat)));
  }
  g.append(pg);
  return g;
}

// One bar per signal, grouped by satellite; the value is also written under
// the bar so that it does not rest on colour or length alone.
export function snrBars(detail) {
  const sats = (detail.satellites_detail || []).slice().sort((a, b) => a.sat.localeCompare(b.sat));
  const codes = [...new Set(sats.flatMap((x) => (x.signals || []).map((g) => g.code)))].sort();
  const bw = 12, gap = 2, groupGap = 12, H = 190, top = 10, bottom = 36, left = 30;
  let x = left;
  const groups = [];
  for (const sat of sats) {
    const sigs = (sat.signals || []).slice().sort((a, b) => a.code.localeCompare(b.code));
    groups.push({ sat, sigs, x });
    x += Math.max(1, sigs.length) * (bw + gap) + groupGap;
  }
  const W = Math.max(x, 200);
  const g = svg(W, H, 'SNR per satellite and signal');
  g.classList.add('bars');
  // Drawn at its own size, scrolled sideways when wider than the panel.
  g.setAttribute('width', W);
  g.setAttribute('height', H);
  const maxSnr = 60, ph = H - top - bottom;
  const yOf = (v) => top + ph * (1 - Math.max(0, Math.min(maxSnr, v)) / maxSnr);
  for (const v of [0, 20, 40, 60]) {
    g.append(s('line', { x1: left - 4, x2: W, y1: yOf(v), y2: yOf(v), class: 'grid' }));
    g.append(s('text', { x: left - 6, y: yOf(v) + 3, 'text-anchor': 'end', class: 'tick' }, String(v)));
  }
  for (const { sat, sigs, x: gx } of groups) {
    sigs.forEach((sig, i) => {
      const bx = gx + i * (bw + gap);
      const v = sig.snr_dbhz;
      const y = v == null ? yOf(0) : yOf(v);
      const shade = codes.indexOf(sig.code) % 4;
      g.append(s('rect', {
        x: bx, y, width: bw, height: Math.max(0, yOf(0) - y), fill: snrColour(v), class: `bar shade${shade}`,
        'data-sat': sat.sat, 'data-code': sig.code, 'data-snr': v == null ? '' : v,
      }, title(`${sat.sat} ${sig.code}: ${v == null ? 'unknown' : v.toFixed(1) + ' dB-Hz'}${sig.slips ? `, ${sig.slips} slips` : ''}`)));
    });
    const w = Math.max(1, sigs.length) * (bw + gap) - gap;
    g.append(s('text', { x: gx + w / 2, y: H - bottom + 13, 'text-anchor': 'middle', class: 'tick' }, sat.sat));
    g.append(s('text', { x: gx + w / 2, y: H - bottom + 25, 'text-anchor': 'middle', class: 'tick small' },
      sigs.map((z) => (z.snr_dbhz == null ? '–' : Math.round(z.snr_dbhz))).join('/')));
  }
  return g;
}

function scatterFrame(W, H, pad, xr, yr, xlabel, ylabel, label, xSteps = 4) {
  const g = svg(W, H, label);
  const xOf = (v) => pad + ((v - xr[0]) / (xr[1] - xr[0])) * (W - 2 * pad);
  const yOf = (v) => H - pad - ((v - yr[0]) / (yr[1] - yr[0])) * (H - 2 * pad);
  g.append(s('rect', { x: pad, y: pad, width: W - 2 * pad, height: H - 2 * pad, class: 'frame' }));
  for (let i = 0; i <= xSteps; i++) {
    const xv = xr[0] + ((xr[1] - xr[0]) * i) / xSteps;
    g.append(s('text', { x: xOf(xv), y: H - pad + 12, 'text-anchor': 'middle', class: 'tick' }, fmtTick(xv)));
  }
  for (let i = 0; i <= 4; i++) {
    const yv = yr[0] + ((yr[1] - yr[0]) * i) / 4;
    g.append(s('text', { x: pad - 4, y: yOf(yv) + 3, 'text-anchor': 'end', class: 'tick' }, fmtTick(yv)));
  }
  g.append(s('text', { x: W / 2, y: H - 2, 'text-anchor': 'middle', class: 'axis' }, xlabel));
  g.append(s('text', { x: 10, y: H / 2, 'text-anchor': 'middle', class: 'axis', transform: `rotate(-90 10 ${H / 2})` }, ylabel));
  return { g, xOf, yOf };
}

function fmtTick(v) {
  const a = Math.abs(v);
  return a >= 10 || v === 0 ? v.toFixed(0) : a >= 1 ? v.toFixed(1) : v.toFixed(2);
}

export function snrElevation(detail) {
  const { g, xOf, yOf } = scatterFrame(320, 220, 34, [0, 90], [0, 60], 'elevation (°)', 'SNR (dB-Hz)', 'SNR against elevation', 6);
  const codes = [];
  // The last hour: each minute's SNR at that minute's elevation, from the
  // tracks, in grey under the last epoch's signals.
  const hist = detail.snr_history && typeof detail.snr_history === 'object' ? detail.snr_history : {};
  for (const [sat, pts] of Object.entries(hist)) {
    const track = new Map(((detail.tracks || {})[sat] || []).map((p) => [p[0], p[2]]));
    for (const p of Array.isArray(pts) ? pts : []) {
      const e = track.get(p[0]);
      if (e == null || p[1] == null) continue;
      g.append(s('circle', { cx: xOf(e), cy: yOf(Math.min(60, p[1])), r: 1.8, class: 'pt past' }));
    }
  }
  for (const sat of detail.satellites_detail || []) {
    if (sat.elevation_deg == null) continue;
    for (const sig of sat.signals || []) {
      if (sig.snr_dbhz == null) continue;
      if (!codes.includes(sig.code)) codes.push(sig.code);
      const k = codes.indexOf(sig.code);
      g.append(s('circle', { cx: xOf(sat.elevation_deg), cy: yOf(Math.min(60, sig.snr_dbhz)), r: 3, class: `pt series${k % 6}` },
        title(`${sat.sat} ${sig.code}: ${sig.snr_dbhz.toFixed(1)} dB-Hz at ${sat.elevation_deg.toFixed(0)}°`)));
    }
  }
  return { svg: g, codes };
}

// East/north scatter from the mean of the points shown.
export function enScatter(points) {
  const pts = (points || []).filter((p) => p[1] != null && p[2] != null);
  const me = mean(pts.map((p) => p[1])), mn = mean(pts.map((p) => p[2]));
  let lim = 0.01;
  for (const p of pts) lim = Math.max(lim, Math.abs(p[1] - me), Math.abs(p[2] - mn));
  lim = niceCeil(lim);
  const { g, xOf, yOf } = scatterFrame(260, 260, 36, [-lim, lim], [-lim, lim], 'east (m)', 'north (m)', 'Position scatter, east and north from the mean');
  const t0 = pts.length ? pts[0][0] : 0, t1 = pts.length ? pts[pts.length - 1][0] : 1;
  for (const p of pts) {
    const f = t1 > t0 ? (p[0] - t0) / (t1 - t0) : 1;
    g.append(s('circle', { cx: xOf(p[1] - me), cy: yOf(p[2] - mn), r: 2.2, class: 'pt en', 'fill-opacity': (0.25 + 0.75 * f).toFixed(2) },
      title(`${new Date(gpsToUnix(p[0]) * 1000).toISOString()}: E ${(p[1] - me).toFixed(3)} m, N ${(p[2] - mn).toFixed(3)} m`)));
  }
  return g;
}

export function mean(a) {
  return a.length ? a.reduce((x, y) => x + y, 0) / a.length : 0;
}

function niceCeil(v) {
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (v <= m * p) return m * p;
  return 10 * p;
}
