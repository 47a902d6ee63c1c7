// Wall time and peak memory of one full-page capture, lumacap against
// playwright-core's full-page screenshot on the same Chromium executable.
// Each run starts its browser, loads a local page, captures it and ends.
//
//   node bench/bench.mjs [runs]       (after scripts/setup.sh and npm install in bench/)
//
// Peak memory is the largest sum of resident memory over the whole process
// tree (the tool and its browser processes), sampled every 20 ms.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync, readdirSync, mkdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const lumacap = process.env.LUMACAP ?? join(here, '..', 'build', 'lumacap');
const browserExe = process.env.LUMACAP_BROWSER ?? '/usr/bin/chromium-headless-shell';
const runs = Number(process.argv[2] ?? 5);
const outDir = join(here, 'out');
mkdirSync(outDir, { recursive: true });

// Fixed waits of lumacap's sequence at --wait 0: the 500 ms re-raster pause,
// the 300 ms re-layout pause (both end on the second 250 ms tick, 500 ms each),
// and up to one 250 ms tick before the browser is created.
const FIXED_WAITS_MS = 500 + 500 + 250;

function bandsPage(height) {
  const colours = ['#e63946', '#f4a261', '#2a9d8f', '#264653', '#8ab17d', '#e9c46a'];
  let html = '<!DOCTYPE html><html><head><style>html,body{margin:0}div{width:100%}</style></head><body>';
  for (let y = 0, i = 0; y < height; y += 500, i++) {
    html += `<div style="height:${Math.min(500, height - y)}px;background:${colours[i % 6]}">` +
      `<p style="margin:0;font:24px sans-serif">band ${i}</p></div>`;
  }
  return html + '</body></html>';
}

const pages = { '/p3000': bandsPage(3000), '/p9000': bandsPage(9000) };
const server = createServer((req, res) => {
  const body = pages[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html' });
  res.end(body ?? 'missing');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

function treeRssKb(rootPid) {
  const parent = new Map();
  const rss = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), Number(fields[1]));
      rss.set(Number(name), Number(fields[21]) * 4); // pages of 4 KiB
    } catch { /* the process ended meanwhile */ }
  }
  let total = 0;
  for (const [pid, kb] of rss) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) {
      if (p === rootPid) { total += kb; break; }
    }
  }
  return total;
}

function measure(cmd, args, env) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let peak = 0;
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', () => {});
    const timer = setInterval(() => { peak = Math.max(peak, treeRssKb(child.pid)); }, 20);
    child.on('exit', (code) => {
      clearInterval(timer);
      resolve({ ms: Number(process.hrtime.bigint() - t0) / 1e6, peakMb: peak / 1024, code, out });
    });
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

console.log(`runs per case: ${runs}; browser: ${browserExe}`);
console.log('page          tool       median ms   peak MB   exit  image');
for (const [path, height] of [['/p3000', 3000], ['/p9000', 9000]]) {
  const results = {};
  for (const tool of ['lumacap', 'peer']) {
    const times = []; const peaks = []; let code = 0; let size = 0;
    for (let i = 0; i < runs; i++) {
      const out = join(outDir, `${tool}${path.slice(1)}_${i}.png`);
      const r = tool === 'lumacap'
        ? await measure(lumacap, ['--shot', base + path, '--out', out, '--wait', '0'],
          { LUMACAP_BROWSER: browserExe, QT_QPA_PLATFORM: 'offscreen' })
        : await measure('node', [join(here, 'peer-shot.mjs'), browserExe, base + path, out, '1440', '900'], {});
      times.push(r.ms); peaks.push(r.peakMb); code = code || r.code;
      try { size = statSync(out).size; } catch { size = 0; }
    }
    results[tool] = { ms: median(times), mb: median(peaks) };
    console.log(`1440x${String(height).padEnd(6)} ${tool.padEnd(10)} ${results[tool].ms.toFixed(0).padStart(9)} ` +
      `${results[tool].mb.toFixed(0).padStart(9)}   ${String(code).padStart(4)}  ${size ? (size / 1024).toFixed(0) + ' KiB' : 'none'}`);
  }
  const l = results.lumacap; const p = results.peer;
  console.log(`  ratio lumacap/peer: time ${(l.ms / p.ms).toFixed(2)}, memory ${(l.mb / p.mb).toFixed(2)}; ` +
    `lumacap less its fixed waits (${FIXED_WAITS_MS} ms): ${(l.ms - FIXED_WAITS_MS).toFixed(0)} ms`);
}
server.close();
