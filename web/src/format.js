// Formatting shared by the table and the station view. Unknown values are
// null in every document and show as an en dash, never as 0.

export const STATES = {
  ok: { text: 'ok', mark: '●', rank: 0 },
  late: { text: 'late', mark: '▲', rank: 1 },
  down: { text: 'down', mark: '✕', rank: 2 },
  never: { text: 'never seen', mark: '○', rank: 3 },
};

export function stateInfo(s) {
  return STATES[s] || { text: s == null ? 'unknown' : String(s), mark: '?', rank: 4 };
}

export const DASH = '–';

export function num(v, digits = 0) {
  return v == null || !Number.isFinite(v) ? DASH : v.toFixed(digits);
}

export function age(seconds) {
  if (seconds == null || !Number.isFinite(seconds)) return DASH;
  if (seconds < 60) return `${seconds.toFixed(seconds < 10 ? 1 : 0)} s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min`;
  if (seconds < 86400) return `${(seconds / 3600).toFixed(1)} h`;
  return `${(seconds / 86400).toFixed(1)} d`;
}

export function time(iso) {
  if (!iso) return DASH;
  // "2026-12-25T23:59:58.000Z" -> "2026-12-25 23:59:58Z"
  return String(iso).replace('T', ' ').replace(/\.\d+Z$/, 'Z');
}

export function satTotal(sats) {
  if (!sats) return null;
  let n = 0;
  for (const k in sats) n += sats[k] || 0;
  return n;
}

export function satText(sats) {
  if (!sats) return DASH;
  const parts = Object.keys(sats).sort().map((k) => `${k}${sats[k]}`);
  return parts.length ? parts.join(' ') : '0';
}

// GPS seconds to Unix seconds: GPS time runs 18 leap seconds ahead of UTC
// since 2017.
export const GPS_UNIX_OFFSET_S = 315964800 - 18;
export function gpsToUnix(t) {
  return t + GPS_UNIX_OFFSET_S;
}

// SNR colour: red below 25 dB-Hz through yellow to green from 45.
export function snrColour(snr) {
  if (snr == null || !Number.isFinite(snr)) return '#999';
  const f = Math.max(0, Math.min(1, (snr - 25) / 20));
  const hue = Math.round(f * 120);
  return `hsl(${hue} 75% 42%)`;
}

// The daily file's completeness in three classes, for the table's colour
// and the station view's word: at least 99 % good (a few minutes missing in
// a day), at least 95 % fair (up to about an hour), below that poor.
export const COMPLETENESS = [
  { min: 99, cls: 'qc-good', text: 'good' },
  { min: 95, cls: 'qc-fair', text: 'fair' },
  { min: -Infinity, cls: 'qc-poor', text: 'poor' },
];

export function completeness(pct) {
  if (pct == null || !Number.isFinite(pct)) return null;
  return COMPLETENESS.find((c) => pct >= c.min);
}

export function basename(p) {
  return p == null ? null : String(p).replace(/^.*\//, '');
}

export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v == null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v === true ? '' : String(v));
    }
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}
