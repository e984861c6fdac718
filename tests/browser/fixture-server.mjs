// A small HTTP server for the page's tests: the built page from a web root
// and the monitor's API from the fixture, with the event stream under the
// test's control.
//   node fixture-server.mjs WEB_ROOT [COUNT]   serves on 127.0.0.1, prints the address
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { makeStations } from './fixture.mjs';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export async function startFixtureServer({ webRoot, count = 2000 }) {
  const { stations, details } = makeStations(count);
  const clients = new Set();
  const hits = { stations: 0, station: 0, events: 0 };
  const root = path.resolve(webRoot);

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const p = url.pathname;
    const json = (code, body) => {
      res.writeHead(code, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (p === '/api/v1/stations') {
      hits.stations++;
      return json(200, { schema: 1, generated: new Date().toISOString(), stations });
    }
    const report = /^\/api\/v1\/stations\/([^/]+)\/qc\.html$/.exec(p);
    if (report) {
      // As the monitor: only the station's own last report, when it has one.
      const d = details.get(decodeURIComponent(report[1]));
      if (!d || !d.qc || !d.qc.report) return json(404, { schema: 1, error: 'no report' });
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(`<!DOCTYPE html><title>QC ${d.id}</title><h1>Quality check: ${d.id}</h1><pre>${d.qc.file}</pre>`);
    }
    if (p.startsWith('/api/v1/stations/')) {
      hits.station++;
      const d = details.get(decodeURIComponent(p.slice('/api/v1/stations/'.length)));
      return d ? json(200, { schema: 1, ...d }) : json(404, { schema: 1, error: 'no such station' });
    }
    if (p === '/api/v1/events') {
      hits.events++;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write('retry: 500\n: hello\n\n');
      clients.add(res);
      req.on('close', () => clients.delete(res));
      return;
    }
    // The page: / and /static/... from the web root, nothing outside it.
    const rel = p === '/' ? 'index.html' : p.replace(/^\/+/, '');
    const file = path.resolve(root, rel);
    if (!file.startsWith(root + path.sep) || !p.match(/^\/(static\/[\w.-]+)?$/)) {
      res.writeHead(404);
      return res.end('not found');
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    stations, details, hits,
    clients: () => clients.size,
    // A change of one station as the server would send it, applied to the
    // fixture too so that later fetches agree.
    push(summary) {
      const i = stations.findIndex((s) => s.id === summary.id);
      if (i >= 0) stations[i] = summary; else stations.push(summary);
      details.set(summary.id, { ...(details.get(summary.id) || {}), ...summary });
      for (const c of clients) c.write(`event: station\ndata: ${JSON.stringify({ schema: 1, ...summary })}\n\n`);
    },
    // A change the page is not told about, then "dropped": only a re-fetch shows it.
    silently(summary) {
      const i = stations.findIndex((s) => s.id === summary.id);
      stations[i] = summary;
    },
    // Ends every event stream, as a restarted server would.
    breakStreams() {
      for (const c of clients) c.end();
      clients.clear();
    },
    dropped(n = 1) {
      for (const c of clients) c.write(`event: dropped\ndata: {"dropped": ${n}}\n\n`);
    },
    close: () => new Promise((ok) => {
      for (const c of clients) c.end();
      server.close(ok);
    }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const s = await startFixtureServer({ webRoot: process.argv[2] || 'web/dist', count: Number(process.argv[3] || 2000) });
  console.log(`fixture on ${s.url}`);
}
