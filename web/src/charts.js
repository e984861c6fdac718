// Time series with uPlot: satellites tracked with the gaps shaded, height
// from the mean, voltage and temperature.
import uPlot from 'uplot';
import { gpsToUnix } from './format.js';

const charts = new Set();

function widthOf(host) {
  return Math.max(240, Math.floor(host.clientWidth || host.parentElement?.clientWidth || 600) - 4);
}

// One chart in host, resized with it; destroy() when the view goes.
function chart(host, opts, data) {
  // Times in UTC, as the rest of the page and the receivers have them.
  const u = new uPlot({ width: widthOf(host), height: 170, tzDate: (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC'), ...opts }, data, host);
  const ro = new ResizeObserver(() => {
    const w = widthOf(host);
    if (Math.abs(w - u.width) > 2) u.setSize({ width: w, height: 170 });
  });
  ro.observe(host);
  const handle = { u, destroy: () => { ro.disconnect(); u.destroy(); charts.delete(handle); } };
  charts.add(handle);
  return handle;
}

export function destroyAll() {
  for (const c of [...charts]) c.destroy();
}

export function timeline(host, points, gaps) {
  const xs = points.map((p) => gpsToUnix(p[0]));
  const ys = points.map((p) => p[1]);
  const gapSpans = (gaps || []).map(([t, len]) => [gpsToUnix(t), gpsToUnix(t) + len]);
  return chart(host, {
    series: [{}, { label: 'satellites', stroke: '#2b6cb0', fill: 'rgba(43,108,176,0.12)', paths: uPlot.paths.stepped({ align: 1 }) }],
    axes: [{}, { label: 'satellites' }],
    scales: { y: { range: (u, min, max) => [0, Math.max(4, max + 1)] } },
    hooks: {
      // Gaps as red bands under the series.
      drawClear: [(u) => {
        const ctx = u.ctx;
        ctx.save();
        ctx.fillStyle = 'rgba(200,40,40,0.22)';
        for (const [a, b] of gapSpans) {
          const x0 = u.valToPos(a, 'x', true), x1 = u.valToPos(b, 'x', true);
          ctx.fillRect(x0, u.bbox.top, Math.max(2, x1 - x0), u.bbox.height);
        }
        ctx.restore();
      }],
    },
  }, [xs, ys]);
}

export function series(host, title, xsGps, columns, unixTimes = false) {
  const xs = unixTimes ? xsGps : xsGps.map(gpsToUnix);
  const colours = ['#2b6cb0', '#c05621', '#2f855a'];
  return chart(host, {
    title,
    series: [{}, ...columns.map((c, i) => ({ label: c.label, stroke: colours[i % colours.length], scale: c.scale || 'y', width: 1.5 }))],
    axes: [{}, { scale: columns[0].scale || 'y', label: columns[0].unit || '' },
      ...(columns.some((c) => c.scale && c.scale !== (columns[0].scale || 'y'))
        ? [{ scale: columns.find((c) => c.scale && c.scale !== (columns[0].scale || 'y')).scale, side: 1, grid: { show: false },
            label: columns.find((c) => c.scale && c.scale !== (columns[0].scale || 'y')).unit || '' }]
        : [])],
  }, [xs, ...columns.map((c) => c.values)]);
}
