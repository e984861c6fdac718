// The table of all stations. One <tr> per station, kept by id and updated in
// place: an event changes the cells of its row only, sorting moves the
// existing rows, filtering hides them. With a few thousand stations that
// keeps every row in the document (find in page, screen readers) at the cost
// of one pass over the rows per change, batched to one frame.
import { stateInfo, num, age, time, satTotal, satText, el, DASH } from './format.js';

const COLUMNS = [
  { key: 'id', title: 'Station', value: (s) => s.id, cell: (s) => s.id },
  { key: 'state', title: 'State', value: (s) => stateInfo(s.state).rank, cell: null },
  { key: 'age', title: 'Last epoch', value: (s) => s.last_epoch_age_s, cell: (s) => age(s.last_epoch_age_s),
    tip: (s) => time(s.last_epoch) },
  { key: 'sats', title: 'Satellites', value: (s) => satTotal(s.satellites), cell: (s) => {
    const n = satTotal(s.satellites);
    return n == null ? DASH : String(n);
  }, tip: (s) => satText(s.satellites) },
  { key: 'epochs', title: 'Epochs (1 h)', value: (s) => s.epochs_last_hour, cell: (s) => num(s.epochs_last_hour) },
  { key: 'gaps', title: 'Gaps (1 h)', value: (s) => s.gaps_last_hour, cell: (s) => num(s.gaps_last_hour) },
  { key: 'receiver', title: 'Receiver', value: (s) => recText(s), cell: (s) => recText(s) || DASH, narrow: true },
  { key: 'voltage', title: 'Volts', value: (s) => s.voltage_v, cell: (s) => num(s.voltage_v, 1), narrow: true },
  { key: 'temp', title: '°C', value: (s) => s.temperature_c, cell: (s) => num(s.temperature_c, 1), narrow: true },
  { key: 'reports', title: 'Reports', value: (s) => reportWeight(s), cell: (s) => reportText(s),
    tip: (s) => (s.reports && s.reports.last) || '' },
  { key: 'source', title: 'Source', value: (s) => s.source, cell: (s) => s.source || DASH, narrow: true },
];

function recText(s) {
  const r = s.receiver;
  if (!r) return '';
  return [r.model, r.serial].filter(Boolean).join(' ');
}

function reportWeight(s) {
  const b = (s.reports && s.reports.by_level) || {};
  return (b.fatal || 0) * 1e9 + (b.error || 0) * 1e6 + (b.warning || 0) * 1e3 + (b.note || 0);
}

function reportText(s) {
  const r = s.reports;
  if (!r) return DASH;
  const b = r.by_level || {};
  const parts = [];
  if (b.fatal) parts.push(`${b.fatal} fatal`);
  if (b.error) parts.push(`${b.error} error`);
  if (b.warning) parts.push(`${b.warning} warn`);
  return parts.length ? parts.join(', ') : String(r.total ?? 0);
}

function compare(a, b) {
  // Unknown values last in either direction is done by the caller.
  if (typeof a === 'string' || typeof b === 'string') return String(a).localeCompare(String(b), 'en', { numeric: true });
  return a - b;
}

function searchText(s) {
  const st = stateInfo(s.state).text;
  const r = s.receiver || {};
  return [s.id, s.source, st, r.model, r.serial, r.firmware, r.antenna].filter(Boolean).join(' ').toLowerCase();
}

export class StationTable {
  constructor(onOpen) {
    this.onOpen = onOpen;
    this.stations = new Map(); // id -> summary
    this.rows = new Map(); // id -> <tr>
    this.sortKey = 'id';
    this.sortDir = 1;
    this.filter = '';
    this.pending = new Set();
    this.reorder = true;
    this.frame = 0;
    this.build();
  }

  build() {
    this.filterInput = el('input', {
      type: 'search', id: 'filter', placeholder: 'Filter: station, state, receiver, source',
      'aria-label': 'Filter stations', autocomplete: 'off',
    });
    this.filterInput.addEventListener('input', () => {
      this.filter = this.filterInput.value.trim().toLowerCase();
      this.reorder = true;
      this.schedule();
    });
    this.count = el('span', { class: 'count', 'aria-live': 'polite' });
    this.heads = COLUMNS.map((c) => {
      const b = el('button', { type: 'button', class: 'sort', text: c.title });
      b.addEventListener('click', () => this.sortBy(c.key));
      return el('th', { scope: 'col', 'data-key': c.key, class: c.narrow ? 'narrow' : null }, b);
    });
    this.tbody = el('tbody');
    this.tbody.addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (tr) this.onOpen(tr.dataset.id);
    });
    this.tbody.addEventListener('keydown', (e) => this.key(e));
    this.table = el('table', { class: 'stations', id: 'stations' },
      el('caption', { class: 'sr-only', text: 'Stations; select a row to open the station' }),
      el('thead', null, el('tr', null, ...this.heads)), this.tbody);
    this.root = el('section', { class: 'list' },
      el('div', { class: 'toolbar' }, this.filterInput, this.count),
      el('div', { class: 'scroll' }, this.table));
    this.markSort();
  }

  key(e) {
    const tr = e.target.closest('tr');
    if (!tr) return;
    let next = null;
    switch (e.key) {
      case 'Enter':
      case ' ':
        e.preventDefault();
        this.onOpen(tr.dataset.id);
        return;
      case 'ArrowDown': next = this.visibleSibling(tr, 'nextElementSibling'); break;
      case 'ArrowUp': next = this.visibleSibling(tr, 'previousElementSibling'); break;
      case 'Home': next = this.visibleSibling(null, 'firstElementChild'); break;
      case 'End': next = this.visibleSibling(null, 'lastElementChild'); break;
      case 'PageDown': next = this.step(tr, 'nextElementSibling', 20); break;
      case 'PageUp': next = this.step(tr, 'previousElementSibling', 20); break;
      default: return;
    }
    e.preventDefault();
    if (next) next.focus();
  }

  visibleSibling(tr, dir) {
    let n = tr ? tr[dir] : this.tbody[dir];
    const step = dir === 'firstElementChild' ? 'nextElementSibling'
      : dir === 'lastElementChild' ? 'previousElementSibling' : dir;
    while (n && n.hidden) n = n[step];
    return n;
  }

  step(tr, dir, count) {
    let last = tr;
    for (let i = 0; i < count; i++) {
      const n = this.visibleSibling(last, dir);
      if (!n) break;
      last = n;
    }
    return last;
  }

  sortBy(key) {
    if (this.sortKey === key) this.sortDir = -this.sortDir;
    else { this.sortKey = key; this.sortDir = 1; }
    this.markSort();
    this.reorder = true;
    this.schedule();
  }

  markSort() {
    for (const th of this.heads) {
      const on = th.dataset.key === this.sortKey;
      th.setAttribute('aria-sort', on ? (this.sortDir > 0 ? 'ascending' : 'descending') : 'none');
    }
  }

  // The whole list, from /api/v1/stations: stations not in it are gone.
  replaceAll(list) {
    const seen = new Set();
    for (const s of list) {
      seen.add(s.id);
      this.stations.set(s.id, s);
      this.pending.add(s.id);
    }
    for (const id of [...this.stations.keys()]) {
      if (!seen.has(id)) {
        this.stations.delete(id);
        const tr = this.rows.get(id);
        if (tr) tr.remove();
        this.rows.delete(id);
      }
    }
    this.reorder = true;
    this.schedule();
  }

  update(s) {
    this.stations.set(s.id, s);
    this.pending.add(s.id);
    // A change of the sorted or filtered value moves the row.
    this.reorder = true;
    this.schedule();
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.flush();
    });
  }

  flush() {
    for (const id of this.pending) {
      const s = this.stations.get(id);
      if (!s) continue;
      let tr = this.rows.get(id);
      if (!tr) {
        tr = el('tr', { tabindex: '0', 'data-id': id });
        for (let i = 0; i < COLUMNS.length; i++) {
          tr.append(el(i === 0 ? 'th' : 'td', { scope: i === 0 ? 'row' : null, class: COLUMNS[i].narrow ? 'narrow' : null }));
        }
        this.rows.set(id, tr);
      }
      this.fill(tr, s);
    }
    this.pending.clear();
    if (this.reorder) {
      this.reorder = false;
      this.arrange();
    }
  }

  fill(tr, s) {
    const info = stateInfo(s.state);
    tr.dataset.state = s.state ?? 'unknown';
    tr.className = `state-${s.state ?? 'unknown'}`;
    tr.setAttribute('aria-label', `${s.id}, ${info.text}`);
    COLUMNS.forEach((c, i) => {
      const td = tr.children[i];
      if (c.key === 'state') {
        const want = `${info.mark} ${info.text}`;
        if (td.textContent !== want) {
          td.replaceChildren(el('span', { class: 'badge', 'aria-hidden': 'true', text: info.mark }), ` ${info.text}`);
        }
        td.className = 'state';
        td.title = s.state_since ? `since ${s.state_since}` : '';
        return;
      }
      const text = c.cell(s);
      if (td.textContent !== text) td.textContent = text;
      const tip = c.tip ? c.tip(s) : '';
      if (td.title !== tip) td.title = tip;
    });
  }

  arrange() {
    const col = COLUMNS.find((c) => c.key === this.sortKey);
    const dir = this.sortDir;
    const items = [];
    for (const [id, s] of this.stations) items.push({ id, v: col.value(s), s });
    items.sort((a, b) => {
      const an = a.v == null || a.v === '', bn = b.v == null || b.v === '';
      if (an !== bn) return an ? 1 : -1; // unknown last either way
      const c = an ? 0 : compare(a.v, b.v) * dir;
      return c || a.id.localeCompare(b.id, 'en', { numeric: true });
    });
    let shown = 0;
    // Only rows out of place move; an unchanged order touches no node.
    let cursor = this.tbody.firstElementChild;
    const focused = document.activeElement;
    for (const it of items) {
      const tr = this.rows.get(it.id);
      const show = !this.filter || searchText(it.s).includes(this.filter);
      if (tr.hidden === show) tr.hidden = !show;
      if (show) shown++;
      if (tr === cursor) cursor = cursor.nextElementSibling;
      else this.tbody.insertBefore(tr, cursor);
    }
    if (focused && focused !== document.activeElement && this.tbody.contains(focused)) focused.focus();
    this.count.textContent = this.filter ? `${shown} of ${items.length} stations` : `${items.length} stations`;
  }

  counts() {
    const c = { ok: 0, late: 0, down: 0, never: 0 };
    for (const s of this.stations.values()) if (s.state in c) c[s.state]++;
    return c;
  }

  focusStation(id) {
    const tr = this.rows.get(id);
    if (tr && !tr.hidden) tr.focus();
  }
}
