// The table of all stations, windowed: only the rows in view (and a few
// beyond) are in the document, between two spacer rows that keep the
// scroll height. A table of thousands of rows costs the browser a layout of
// every cell on each change, and with every station reporting each second
// that would be all the time. Rows are kept by id and filled in place; the
// order is worked out on the data, then the window is drawn from it.
import { stateInfo, num, age, time, satTotal, satText, el, DASH, completeness } from './format.js';

const COLUMNS = [
  { key: 'id', title: 'Station', value: (s) => s.id, cell: (s) => s.id },
  { key: 'state', title: 'State', value: (s) => stateInfo(s.state).rank, cell: null },
  { key: 'age', title: 'Last epoch', value: (s) => s.last_epoch_age_s, cell: (s) => age(s.last_epoch_age_s),
    tip: (s) => time(s.last_epoch) },
  { key: 'sats', title: 'Satellites', value: (s) => satTotal(s.satellites), cell: (s) => {
    const n = satTotal(s.satellites);
    return n == null ? DASH : String(n);
  }, tip: (s) => satText(s.satellites) },
  { key: 'epochs', title: 'Epochs (1 h)', value: (s) => s.epochs_last_hour, cell: (s) => num(s.epochs_last_hour), narrow: true },
  { key: 'gaps', title: 'Gaps (1 h)', value: (s) => s.gaps_last_hour, cell: (s) => num(s.gaps_last_hour), narrow: true },
  { key: 'qc', title: 'Daily %', value: (s) => s.qc_completeness_pct, cell: (s) => num(s.qc_completeness_pct, 1), narrow: true,
    cls: (s) => (completeness(s.qc_completeness_pct) || {}).cls,
    tip: (s) => { const c = completeness(s.qc_completeness_pct); return c ? `last daily file ${c.text}` : 'no daily check yet'; } },
  { key: 'receiver', title: 'Receiver', value: (s) => recText(s), cell: (s) => recText(s) || DASH, narrow: true },
  { key: 'voltage', title: 'Volts', value: (s) => s.voltage_v, cell: (s) => num(s.voltage_v, 1), narrow: true },
  { key: 'temp', title: '°C', value: (s) => s.temperature_c, cell: (s) => num(s.temperature_c, 1), narrow: true },
  { key: 'reports', title: 'Reports', value: (s) => reportWeight(s), cell: (s) => reportText(s), narrow: true,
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

// One collator: localeCompare with options builds one per call, which with
// thousands of rows is most of a sort's time.
const collator = new Intl.Collator('en', { numeric: true });

function compare(a, b) {
  if (typeof a === 'string' || typeof b === 'string') return collator.compare(String(a), String(b));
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
    this.rows = new Map(); // id -> <tr>, made when first in view
    this.view = []; // ids in table order, after the filter
    this.index = new Map(); // id -> position in view
    this.sortKey = 'id';
    this.sortDir = 1;
    this.filter = '';
    this.dirty = new Set();
    this.reorder = true;
    this.reorderAt = 0;
    this.frame = 0;
    this.rowH = 30;
    this.focusId = null;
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
      this.reorderAt = 0;
      this.schedule();
    });
    this.count = el('span', { class: 'count', 'aria-live': 'polite' });
    this.heads = COLUMNS.map((c) => {
      const b = el('button', { type: 'button', class: 'sort', text: c.title });
      b.addEventListener('click', () => this.sortBy(c.key));
      return el('th', { scope: 'col', 'data-key': c.key, class: `col-${c.key}${c.narrow ? ' narrow' : ''}` }, b);
    });
    this.padTop = el('tr', { class: 'pad', 'aria-hidden': 'true' });
    this.padBottom = el('tr', { class: 'pad', 'aria-hidden': 'true' });
    this.tbody = el('tbody', null, this.padTop, this.padBottom);
    this.tbody.addEventListener('click', (e) => {
      const tr = e.target.closest('tr[data-id]');
      if (tr) this.onOpen(tr.dataset.id);
    });
    this.tbody.addEventListener('keydown', (e) => this.key(e));
    this.tbody.addEventListener('focusin', (e) => {
      const tr = e.target.closest('tr[data-id]');
      if (tr) this.focusId = tr.dataset.id;
    });
    this.table = el('table', { class: 'stations', id: 'stations' },
      el('caption', { class: 'sr-only', text: 'Stations; select a row to open the station' }),
      el('thead', null, el('tr', { 'aria-rowindex': '1' }, ...this.heads)), this.tbody);
    this.scroller = el('div', { class: 'scroll' }, this.table);
    this.scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(this.scroller);
    this.root = el('section', { class: 'list' },
      el('div', { class: 'toolbar' }, this.filterInput, this.count), this.scroller);
    this.markSort();
  }

  key(e) {
    const tr = e.target.closest('tr[data-id]');
    if (!tr) return;
    const at = this.index.get(tr.dataset.id);
    const page = Math.max(1, Math.floor(this.scroller.clientHeight / this.rowH) - 2);
    let to;
    switch (e.key) {
      case 'Enter':
      case ' ':
        e.preventDefault();
        this.onOpen(tr.dataset.id);
        return;
      case 'ArrowDown': to = at + 1; break;
      case 'ArrowUp': to = at - 1; break;
      case 'PageDown': to = at + page; break;
      case 'PageUp': to = at - page; break;
      case 'Home': to = 0; break;
      case 'End': to = this.view.length - 1; break;
      default: return;
    }
    e.preventDefault();
    this.focusAt(Math.max(0, Math.min(this.view.length - 1, to)));
  }

  // Brings row i into the window and gives it the focus.
  focusAt(i) {
    if (i < 0 || i >= this.view.length) return;
    const top = i * this.rowH, head = this.table.tHead.offsetHeight;
    const st = this.scroller.scrollTop, h = this.scroller.clientHeight - head;
    if (top < st) this.scroller.scrollTop = top;
    else if (top + this.rowH > st + h) this.scroller.scrollTop = top + this.rowH - h;
    this.drawWindow();
    const tr = this.rows.get(this.view[i]);
    if (tr && tr.isConnected) tr.focus({ preventScroll: true });
  }

  sortBy(key) {
    if (this.sortKey === key) this.sortDir = -this.sortDir;
    else { this.sortKey = key; this.sortDir = 1; }
    this.markSort();
    this.reorder = true;
    this.reorderAt = 0;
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
      this.dirty.add(s.id);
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
    this.reorderAt = 0;
    this.schedule();
  }

  update(s) {
    const old = this.stations.get(s.id);
    this.stations.set(s.id, s);
    this.dirty.add(s.id);
    // The order changes only with the sorted value or the filter's match;
    // with every station reporting each second, once a second is enough.
    const col = COLUMNS.find((c) => c.key === this.sortKey);
    if (!old || col.value(old) !== col.value(s) || (this.filter && searchText(old) !== searchText(s))) this.reorder = true;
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
    if (this.reorder) {
      const now = performance.now();
      if (now - this.reorderAt >= 1000 || this.reorderAt === 0) {
        this.reorder = false;
        this.reorderAt = now;
        this.arrange();
      } else {
        setTimeout(() => this.schedule(), 1000 - (now - this.reorderAt));
      }
    }
    this.drawWindow();
  }

  // The rows in view, in order, filled with their stations' values.
  drawWindow() {
    const n = this.view.length;
    if (!this.root.isConnected) return;
    const first = this.tbody.querySelector('tr[data-id]');
    if (first && first.offsetHeight) this.rowH = first.offsetHeight;
    const over = 8;
    const start = Math.max(0, Math.floor(this.scroller.scrollTop / this.rowH) - over);
    const end = Math.min(n, Math.ceil((this.scroller.scrollTop + this.scroller.clientHeight) / this.rowH) + over);
    const want = [];
    for (let i = start; i < end; i++) want.push(this.view[i]);
    // The focused row stays in the document, out of view or not, so that
    // the focus does not fall back to the page.
    const active = document.activeElement;
    const keep = active && active.dataset && this.tbody.contains(active) ? active.dataset.id : null;
    const present = new Set(want);
    for (const tr of [...this.tbody.querySelectorAll('tr[data-id]')]) {
      if (!present.has(tr.dataset.id) && tr.dataset.id !== keep) tr.remove();
    }
    let cursor = this.padTop.nextSibling;
    want.forEach((id, k) => {
      let tr = this.rows.get(id);
      if (!tr) {
        tr = el('tr', { tabindex: '0', 'data-id': id });
        COLUMNS.forEach((c, i) => tr.append(el(i === 0 ? 'th' : 'td', { scope: i === 0 ? 'row' : null, class: `col-${c.key}${c.narrow ? ' narrow' : ''}${c.key === 'state' ? ' state' : ''}` })));
        this.rows.set(id, tr);
        this.dirty.add(id);
      }
      if (this.dirty.has(id) || !tr.isConnected) this.fill(tr, this.stations.get(id));
      tr.setAttribute('aria-rowindex', String(start + k + 2));
      if (tr === cursor) cursor = cursor.nextSibling;
      else this.tbody.insertBefore(tr, cursor);
    });
    // A kept focused row out of the window goes after the last, unseen
    // behind the bottom spacer's height.
    if (keep && !present.has(keep)) {
      const tr = this.rows.get(keep);
      if (tr) this.tbody.insertBefore(tr, this.padBottom);
    }
    this.dirty.clear();
    this.padTop.style.height = `${start * this.rowH}px`;
    this.padBottom.style.height = `${(n - end) * this.rowH}px`;
    this.table.setAttribute('aria-rowcount', String(n + 1));
  }

  fill(tr, s) {
    const info = stateInfo(s.state);
    tr.dataset.state = s.state ?? 'unknown';
    tr.className = `state-${s.state ?? 'unknown'}`;
    COLUMNS.forEach((c, i) => {
      const td = tr.children[i];
      if (c.key === 'state') {
        const want = `${info.mark} ${info.text}`;
        if (td.textContent !== want) {
          td.replaceChildren(el('span', { class: 'badge', 'aria-hidden': 'true', text: info.mark }), ` ${info.text}`);
        }
        td.title = s.state_since ? `since ${s.state_since}` : '';
        return;
      }
      const text = c.cell(s);
      if (td.textContent !== text) td.textContent = text;
      if (c.cls) {
        const cls = [`col-${c.key}`, c.narrow ? 'narrow' : '', c.cls(s)].filter(Boolean).join(' ');
        if (td.className !== cls) td.className = cls;
      }
      const tip = c.tip ? c.tip(s) : '';
      if (td.title !== tip) td.title = tip;
    });
  }

  arrange() {
    const col = COLUMNS.find((c) => c.key === this.sortKey);
    const dir = this.sortDir;
    const items = [];
    for (const [id, s] of this.stations) {
      if (this.filter && !searchText(s).includes(this.filter)) continue;
      items.push({ id, v: col.value(s) });
    }
    items.sort((a, b) => {
      const an = a.v == null || a.v === '', bn = b.v == null || b.v === '';
      if (an !== bn) return an ? 1 : -1; // unknown last either way
      const c = an ? 0 : compare(a.v, b.v) * dir;
      return c || collator.compare(a.id, b.id);
    });
    this.view = items.map((x) => x.id);
    this.index = new Map(this.view.map((id, i) => [id, i]));
    const total = this.stations.size;
    this.count.textContent = this.filter ? `${this.view.length} of ${total} stations` : `${total} stations`;
  }

  counts() {
    const c = { ok: 0, late: 0, down: 0, never: 0 };
    for (const s of this.stations.values()) if (s.state in c) c[s.state]++;
    return c;
  }

  // Back from a station: its row in view with the focus.
  focusStation(id) {
    this.flush();
    const i = this.index.get(id);
    if (i != null) this.focusAt(i);
  }
}
