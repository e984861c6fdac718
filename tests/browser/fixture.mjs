// A fixed set of stations in the monitor's API form (schema 1), the same
// every run: a seeded generator, so that a failing test shows the same rows.

function rng(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x / 4294967296;
  };
}

const STATES = ['ok', 'ok', 'ok', 'ok', 'ok', 'late', 'down', 'never'];
const GPS_NOW = 1482364800; // 2026-12-25T23:59:42Z in GPS seconds, about
const ISO_NOW = '2026-12-25T23:59:58.000Z';
const CODES = { G: ['C1C', 'C2W', 'C5Q'], R: ['C1C', 'C2P'], E: ['C1C', 'C5Q'], S: ['C1C'] };

export function stationId(i) {
  return `ST${String(i).padStart(4, '0')}DNK`;
}

// The last daily check, in turn: one with the day's navigation file and
// its report, one before the navigation file was final (no elevations, no
// MP2, no report any more), none yet. Completeness spreads over the three
// classes the table colours.
function dailyCheck(i, never) {
  if (never || i % 3 === 2) return null;
  const r = rng(5000 + i * 104729);
  const expected = 2880;
  const present = i === 0 ? 2866 : expected - Math.floor(r() ** 3 * 300);
  const day = `/srv/archive/2026/359/${stationId(i)}/${stationId(i)}_R_20263590000_01D`;
  const full = i % 3 === 0;
  return {
    file: `${day}_30S_MO.crx.gz`,
    nav_file: full ? `${day}_MN.rnx.gz` : null,
    completeness_pct: Math.round((present / expected) * 100000) / 1000,
    epochs_expected: expected,
    epochs_present: present,
    slips: Math.floor(r() * 40),
    mp1_rms_m: Math.round((0.2 + r() * 0.5) * 1000) / 1000,
    mp2_rms_m: full ? Math.round((0.3 + r() * 0.6) * 1000) / 1000 : null,
    snr_mean_dbhz: full ? { G1: Math.round((40 + r() * 8) * 1000) / 1000, G2: Math.round((34 + r() * 8) * 1000) / 1000, R1: 43.125 }
      : { G1: Math.round((40 + r() * 8) * 1000) / 1000, G2: 37.5 },
    elevations: full,
    elevation_note: full ? null : 'no elevations: no navigation file (--nav)',
    checked: '2026-12-25T00:03:17.000Z',
    report: full ? `/api/v1/stations/${stationId(i)}/qc.html` : null,
  };
}

export function makeStations(count) {
  const stations = [];
  const details = new Map();
  for (let i = 0; i < count; i++) {
    const r = rng(1000 + i * 7919);
    const state = i === 0 ? 'ok' : STATES[Math.floor(r() * STATES.length)];
    const never = state === 'never';
    const sats = [];
    if (!never) {
      const n = 6 + Math.floor(r() * 10);
      const used = new Set();
      while (sats.length < n) {
        const sys = 'GGGRRES'[Math.floor(r() * 7)];
        const prn = sys === 'S' ? 120 + Math.floor(r() * 19) : 1 + Math.floor(r() * 32);
        const sat = `${sys}${String(prn).padStart(2, '0')}`;
        if (used.has(sat)) continue;
        used.add(sat);
        const elev = 5 + r() * 85;
        const signals = CODES[sys].slice(0, 1 + Math.floor(r() * CODES[sys].length)).map((code) => ({
          code, snr_dbhz: Math.round((28 + elev / 4 + r() * 8) * 4) / 4, slips: r() < 0.05 ? 1 : 0,
        }));
        sats.push({ sat, elevation_deg: Math.round(elev * 10) / 10, azimuth_deg: Math.round(r() * 3600) / 10, signals });
      }
    }
    const bySys = {};
    for (const s of sats) bySys[s.sat[0]] = (bySys[s.sat[0]] || 0) + 1;
    const age = never ? null : state === 'ok' ? Math.round(r() * 10) / 10 : state === 'late' ? 8 + Math.round(r() * 20) : 300 + Math.round(r() * 3000);
    const warnings = Math.floor(r() * 3);
    const qc = dailyCheck(i, never);
    const summary = {
      id: stationId(i),
      source: `tcp:10.${(i >> 8) & 255}.${i & 255}.${1 + (i % 200)}:5017`,
      state,
      state_since: '2026-12-25T22:00:00.000Z',
      link: state === 'down' || never ? 'down' : 'up',
      stage: state === 'down' ? 'restarting' : never ? 'connecting' : 'running',
      receiver: never ? null : {
        type_id: 44, model: ['NR-500', 'NR-510', 'NR-520'][i % 3], serial: `5${String(100000 + i * 37).slice(-6)}`,
        firmware: '4.62', options: 'GPS GLONASS Galileo SBAS', antenna: 'ZEPHYR GEODETIC',
      },
      last_epoch: never ? null : ISO_NOW,
      last_epoch_gps_s: never ? null : GPS_NOW,
      last_epoch_age_s: age,
      epoch_rate_hz: never ? null : 1.0,
      epochs_last_hour: never ? 0 : 3600 - Math.floor(r() * 40),
      gaps_last_hour: never ? 0 : Math.floor(r() * 3),
      epochs_total: never ? 0 : 10000 + Math.floor(r() * 90000),
      gaps_total: never ? 0 : Math.floor(r() * 20),
      satellites: never ? null : bySys,
      voltage_v: never ? null : Math.round((11.5 + r()) * 100) / 100,
      temperature_c: never ? null : Math.round((20 + r() * 20) * 10) / 10,
      reports: { total: warnings, by_level: { info: 0, note: 0, warning: warnings, error: 0, fatal: 0 }, last: warnings ? 'Antenna current high' : null },
      qc_completeness_pct: qc ? qc.completeness_pct : null,
    };
    stations.push(summary);
    if (never) {
      details.set(summary.id, { ...summary, satellites_detail: [], tracks: {}, snr_history: null, position: null, met: null, waas: null,
        power: null, reports_by_code: [], timeline: [], gaps: [], qc: null });
      continue;
    }
    const tracks = {};
    const snrHistory = {};
    for (const s of sats) {
      const pts = [];
      for (let k = 60; k >= 0; k -= 2) {
        pts.push([GPS_NOW - k * 60, (s.azimuth_deg - k * 0.6 + 360) % 360, Math.max(0, s.elevation_deg - k * 0.3)]);
      }
      tracks[s.sat] = pts;
      snrHistory[s.sat] = pts.map((p) => [p[0], Math.round((28 + p[2] / 4 + r() * 8) * 10) / 10]);
    }
    const timeline = [];
    for (let k = 60; k >= 0; k--) timeline.push([GPS_NOW - k * 60, Math.max(0, sats.length - Math.floor(r() * 3))]);
    const enu = [];
    for (let k = 120; k >= 0; k--) enu.push([GPS_NOW - k * 30, (r() - 0.5) * 2.4, (r() - 0.5) * 3.1, (r() - 0.5) * 5.2]);
    details.set(summary.id, {
      ...summary,
      satellites_detail: sats,
      tracks,
      snr_history: snrHistory,
      position: { last: [3513649.631, 778954.536, 5248201.78], enu_scatter_m: enu, rms_m: [0.7, 0.9, 1.5] },
      met: i % 2 ? null : { pressure_hpa: 1013.2, temperature_c: 4.5, humidity_pct: 81, time: ISO_NOW },
      waas: { state: 'tracking', prn: 123 },
      power: { voltage_v: summary.voltage_v, temperature_c: summary.temperature_c, time: ISO_NOW },
      reports_by_code: warnings ? [{ code: 711, count: warnings, last: 'Antenna current high', level: 'warning' }] : [],
      timeline,
      gaps: summary.gaps_last_hour ? [[GPS_NOW - 1500, 12], [GPS_NOW - 600, 4]].slice(0, summary.gaps_last_hour) : [],
      qc,
    });
  }
  return { stations, details };
}
