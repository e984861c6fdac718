// The monitor's API (schema 1) and its event stream.

const BASE = '/api/v1';

async function getJson(path) {
  const r = await fetch(BASE + path, { headers: { Accept: 'application/json' }, credentials: 'same-origin' });
  if (!r.ok) throw new Error(`${path}: HTTP ${r.status}`);
  const doc = await r.json();
  if (doc.schema !== 1) throw new Error(`${path}: schema ${doc.schema}, this page reads schema 1`);
  return doc;
}

export const fetchStations = () => getJson('/stations');
export const fetchStation = (id) => getJson(`/stations/${encodeURIComponent(id)}`);

// Live updates: onStation(summary) for each "station" event; onResync() when
// the server dropped events for us or the stream came back after a break,
// since changes may have been missed either way.
export function subscribe({ onStation, onResync, onStatus }) {
  let es;
  let broken = false;
  const open = () => {
    es = new EventSource(BASE + '/events');
    es.addEventListener('open', () => {
      onStatus('live');
      if (broken) onResync();
      broken = false;
    });
    es.addEventListener('station', (e) => {
      try {
        onStation(JSON.parse(e.data));
      } catch (err) {
        console.warn('station event not read:', err);
      }
    });
    es.addEventListener('dropped', () => onResync());
    es.addEventListener('error', () => {
      broken = true;
      onStatus(es.readyState === EventSource.CLOSED ? 'offline' : 'reconnecting');
      // EventSource retries by itself unless the server refused the stream.
      if (es.readyState === EventSource.CLOSED) setTimeout(open, 5000);
    });
  };
  open();
  return () => es && es.close();
}
