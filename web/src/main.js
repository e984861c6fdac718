import { fetchStations, fetchStation, subscribe } from './api.js';
import { StationTable } from './table.js';
import { renderStation, renderError, leaveStation } from './station.js';
import { el } from './format.js';

const app = document.getElementById('app');
const summary = document.getElementById('summary');
const live = document.getElementById('live');

const table = new StationTable((id) => { location.hash = `#/station/${encodeURIComponent(id)}`; });
const history = new Map(); // id -> {t, v, c}: power readings seen while open
const HISTORY_MAX = 3600;
let current = null; // id of the station shown, or null for the table
let lastOpened = null;
let detailTimer = 0, detailBusy = false, detailAgain = false, detailAt = 0;
const DETAIL_EVERY_MS = 2000;

function note(s) {
  if (s.voltage_v == null && s.temperature_c == null) return;
  let h = history.get(s.id);
  if (!h) history.set(s.id, (h = { t: [], v: [], c: [] }));
  const t = Date.now() / 1000;
  if (h.t.length && t - h.t[h.t.length - 1] < 1) return;
  h.t.push(t); h.v.push(s.voltage_v); h.c.push(s.temperature_c);
  if (h.t.length > HISTORY_MAX) { h.t.shift(); h.v.shift(); h.c.shift(); }
}

function showSummary() {
  const c = table.counts();
  summary.textContent = `${table.stations.size} stations: ${c.ok} ok, ${c.late} late, ${c.down} down, ${c.never} never seen`;
}

let summaryFrame = 0;
function scheduleSummary() {
  if (summaryFrame) return;
  summaryFrame = requestAnimationFrame(() => { summaryFrame = 0; showSummary(); });
}

async function loadAll() {
  try {
    const doc = await fetchStations();
    table.replaceAll(doc.stations || []);
    for (const s of doc.stations || []) note(s);
    app.dataset.loaded = 'stations';
    scheduleSummary();
  } catch (err) {
    summary.textContent = `Stations not read: ${err.message}`;
  }
}

async function loadDetail() {
  if (!current) return;
  if (detailBusy) { detailAgain = true; return; }
  detailBusy = true;
  const id = current;
  try {
    const d = await fetchStation(id);
    if (current !== id) return;
    const y = window.scrollY;
    const hadBack = document.activeElement && document.activeElement.closest && document.activeElement.closest('.crumbs');
    renderStation(app, d, history.get(id));
    window.scrollTo(0, y);
    if (hadBack) app.querySelector('.crumbs a').focus();
    document.title = `${id} – quevlan stations`;
  } catch (err) {
    if (current === id) renderError(app, id, err);
  } finally {
    detailBusy = false;
    detailAt = Date.now();
    if (detailAgain) { detailAgain = false; scheduleDetail(); }
  }
}

function scheduleDetail() {
  if (detailTimer) return;
  const wait = Math.max(0, DETAIL_EVERY_MS - (Date.now() - detailAt));
  detailTimer = setTimeout(() => { detailTimer = 0; loadDetail(); }, wait);
}

function route() {
  const m = /^#\/station\/(.+)$/.exec(location.hash);
  let id = null;
  try {
    id = m ? decodeURIComponent(m[1]) : null;
  } catch {
    id = null; // a mangled address shows the table
  }
  if (id) {
    current = id;
    lastOpened = current;
    app.replaceChildren(el('p', { class: 'loading', text: `Reading ${current}…` }));
    detailAt = 0;
    loadDetail();
    window.scrollTo(0, 0);
  } else {
    current = null;
    leaveStation();
    document.title = 'quevlan stations';
    app.replaceChildren(table.root);
    if (lastOpened) table.focusStation(lastOpened);
  }
}

window.addEventListener('hashchange', route);
route();
loadAll();
subscribe({
  onStation: (s) => {
    table.update(s);
    note(s);
    scheduleSummary();
    if (current === s.id) scheduleDetail();
  },
  onResync: () => {
    loadAll();
    if (current) scheduleDetail();
  },
  onStatus: (st) => {
    live.textContent = st;
    live.dataset.status = st;
  },
});
