// Side-by-side figures of one full-page capture: lumacap against
// playwright-core's full-page screenshot on the same Chromium executable,
// and against the floor (floor-shot.mjs): lumacap's own browser calls made
// bare, with nothing decoded or written, which no driver of those calls beats.
// Each run starts its browser, loads a local page, captures it and ends.
//
//   node bench/bench.mjs [runs] [page ...]
//     (after npm install in bench/ and cmake --build build --target lumacap bench_png_check)
//   BENCH_LUMACAP_BROWSER names another browser (a wrapper that adds switches,
//   say) for lumacap alone; both tools use LUMACAP_BROWSER otherwise.
//   BENCH_LUMACAP_ARGS adds options to lumacap's command line.
//   BENCH_BREAKDOWN=1 prints each tool's tree at its peak, per kind of process.
//   BENCH_TIMELINE=1 prints where a median lumacap run's time went (=all: every log line).
//   BENCH_LUMACAPS="4M=build-budget-4/lumacap 10M=build/lumacap" runs several
//   lumacap builds side by side (a slab budget each, say), taking turns with
//   the others; each one's image is compared pixel for pixel with the first's.
//   BENCH_FLOOR=0 leaves the floor out; BENCH_FLOOR_BUDGET sets its slab budget.
//
// Per page and tool, medians over the runs (the tools take turns) of: wall
// time; peak memory of the whole process tree (the sum of PSS, sampled every
// 20 ms); lumacap's own peak RSS and how far it rises above its compressed
// slabs; the output's size against libpng's default encoding of the same
// image; whether the output is right (its size, and the colour of every
// probe); and lumacap's tail, from the last slab's arrival to "OK", timed by
// watching its log.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { copyFileSync, readFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bandsPage, realisticPage, photos, probeArgs } from './pages.mjs';
import { kindOf, processTree, watchLog } from './proc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const build = join(here, '..', 'build');
// The lumacap builds that run: name and binary.
const lumacaps = (process.env.BENCH_LUMACAPS ?? '').split(' ').filter(Boolean)
  .map((v) => { const i = v.indexOf('='); return { name: v.slice(0, i), exe: v.slice(i + 1) }; });
if (lumacaps.length === 0) lumacaps.push({ name: 'lumacap', exe: process.env.LUMACAP ?? join(build, 'lumacap') });
const withFloor = process.env.BENCH_FLOOR !== '0';
const checker = join(build, 'bench', 'bench_png_check');
const browserExe = process.env.LUMACAP_BROWSER ?? '/usr/bin/chromium-headless-shell';
const runs = Number(process.argv[2] ?? 5);
// More of lumacap's own options, for lumacap alone (--single-process, say).
const extraArgs = (process.env.BENCH_LUMACAP_ARGS ?? '').split(' ').filter(Boolean);
const only = process.argv.slice(3);
const outDir = join(here, 'out');
// Each build runs from a folder of its own, its log beside it.
for (const [i, l] of lumacaps.entries()) {
  l.home = join(outDir, i === 0 ? 'home' : `home${i}`);
  rmSync(l.home, { recursive: true, force: true });
  mkdirSync(l.home, { recursive: true });
  copyFileSync(l.exe, join(l.home, 'lumacap'));
}
const tools = [...lumacaps.map((l) => l.name), 'peer', ...(withFloor ? ['floor'] : [])];
const buildOf = (tool) => lumacaps.find((l) => l.name === tool);

const cases = [
  ['real6000', 6000, () => realisticPage(6000, 8)],
  ['real30000', 30000, () => realisticPage(30000, 8)],
  ['bands6000', 6000, () => bandsPage(6000)],
  ['bands30000', 30000, () => bandsPage(30000)],
  // One screen, only when named: what the tools' processes take for a page that needs no slabs.
  ['bands900', 900, () => bandsPage(900), true],
].filter(([name, , , optIn]) => (only.length === 0 ? !optIn : only.includes(name)));

const routes = { ...photos(8) };
const pageProbes = {};
for (const [name, , make] of cases) {
  const page = make();
  routes[`/${name}`] = Buffer.from(page.html);
  pageProbes[name] = page.probes;
}
const server = createServer((req, res) => {
  const body = routes[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': req.url.endsWith('.png') ? 'image/png' : 'text/html' });
  res.end(body ?? 'missing');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;


const kbField = (text, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
// A process's kind: its --type switch, or its program's name.
function treePssKb(rootPid, parts) {
  let total = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const kb = kbField(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss');
      total += kb;
      if (parts) parts.push([kindOf(pid), kb]);
    } catch { /* ended */ }
  }
  return total;
}

// Lines of lumacap's log as they are appended, each with the time it was seen.

const heightOf = (url) => cases.find(([name]) => url.endsWith(`/${name}`))[1];
function measure(tool, url, out) {
  const lumacapBuild = buildOf(tool);
  const isLumacap = Boolean(lumacapBuild);
  const log = isLumacap ? watchLog(join(lumacapBuild.home, 'startup.log')) : null;
  return new Promise((resolve) => {
    const t0 = Number(process.hrtime.bigint()) / 1e6;
    const child = isLumacap
      ? spawn(join(lumacapBuild.home, 'lumacap'), ['--shot', url, '--out', out, '--wait', '0', ...extraArgs],
        { env: { ...process.env, LUMACAP_BROWSER: process.env.BENCH_LUMACAP_BROWSER ?? browserExe, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['ignore', 'pipe', 'pipe'] })
      : tool === 'peer'
        ? spawn('node', [join(here, 'peer-shot.mjs'), browserExe, url, out, '1440', '900'], { stdio: ['ignore', 'pipe', 'pipe'] })
        : spawn('node', [join(here, 'floor-shot.mjs'), browserExe, url, '1440', String(heightOf(url)),
          ...(process.env.BENCH_FLOOR_BUDGET ? [process.env.BENCH_FLOOR_BUDGET] : [])], { stdio: ['ignore', 'pipe', 'pipe'] });
    let peakPss = 0; let ownHwm = 0; let tOk = 0;
    child.stdout.on('data', (d) => { if (!tOk && String(d).includes('OK ')) tOk = Number(process.hrtime.bigint()) / 1e6; });
    child.stderr.on('data', () => {});
    let peakParts = [];
    const sample = () => {
      const parts = process.env.BENCH_BREAKDOWN ? [] : null;
      const pss = treePssKb(child.pid, parts);
      if (pss > peakPss) { peakPss = pss; peakParts = parts; }
      if (isLumacap) {
        try { ownHwm = Math.max(ownHwm, kbField(readFileSync(`/proc/${child.pid}/status`, 'utf8'), 'VmHWM')); } catch { /* ended */ }
      }
    };
    const timer = setInterval(sample, 20);
    child.on('exit', (code) => {
      clearInterval(timer);
      const r = { ms: Number(process.hrtime.bigint()) / 1e6 - t0, pssMb: peakPss / 1024, code, peakParts };
      if (isLumacap) {
        log.stop();
        const lines = log.lines;
        const at = (re) => lines.findLast((l) => re.test(l.line));
        const last = at(/DevTools: chunk (\d+)\/\1 captured/) ?? at(/DevTools: capture ok/);
        r.tailMs = last && tOk ? tOk - last.t : NaN;
        // The log's own figures: peak RSS, and where the capture started.
        const mem = lines.map((l) => /procPeakWS=(\d+)MB procWS=(\d+)MB/.exec(l.line)).filter(Boolean);
        const before = lines.map((l) => /mem\[before capture\].*procWS=(\d+)MB/.exec(l.line)).find(Boolean);
        r.rssMb = Math.max(ownHwm / 1024, ...mem.map((m) => Number(m[1])));
        r.baseMb = before ? Number(before[1]) : NaN;
        r.slabsMb = lines.map((l) => /DevTools: capture ok, png bytes=(\d+)/.exec(l.line)).filter(Boolean)
          .reduce((s, m) => s + Number(m[1]), 0) / 1048576;
        r.timeline = lines.map((l) => ({ t: l.t - t0, line: l.line }));
        r.tOk = tOk - t0;
      }
      resolve(r);
    });
  });
}

function check(file, height, probeList, libpng, same) {
  const args = [file, '1440', String(height), ...(libpng ? ['--libpng'] : []), ...(same ? ['--same', same] : []),
    ...probeArgs(probeList)];
  const text = execFileSync(checker, args, { encoding: 'utf8' });
  return Object.fromEntries(text.trim().split(' ').map((kv) => kv.split('=')));
}

const median = (xs) => { const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const f0 = (x) => (Number.isNaN(x) ? '-' : x.toFixed(0));

console.log(`runs per case: ${runs}; browser: ${browserExe}; medians`);
console.log('page        tool      wall ms  tree PSS MB  own RSS MB  RSS-base-slabs MB  tail ms   out KiB  /libpng  right');
const timelines = {};
for (const [name, height] of cases) {
  const all = Object.fromEntries(tools.map((t) => [t, []]));
  for (let i = 0; i < runs; i++) {
    for (const tool of tools) {
      const out = join(outDir, `${tool}_${name}_${i}.png`);
      rmSync(out, { force: true });
      all[tool].push({ ...(await measure(tool, `${base}/${name}`, out)), out });
    }
  }
  const rows = {};
  // Each build's image against the first build's, pixel for pixel.
  const firstOut = all[lumacaps[0].name].at(-1).out;
  const sameAs = {};
  for (const tool of tools) {
    const rs = all[tool];
    const lm = Boolean(buildOf(tool));
    const compared = lm && tool !== lumacaps[0].name;
    // The floor writes no image: only its calls are timed.
    const c = tool === 'floor' ? { ok: '-', size: NaN }
      : check(rs.at(-1).out, height, pageProbes[name], lm, compared ? firstOut : null);
    const right = rs.every((r) => r.code === 0) && (c.ok === '1' || tool === 'floor');
    if (compared) sameAs[tool] = c.differ;
    const size = Number(c.size);
    rows[tool] = { ms: median(rs.map((r) => r.ms)), pss: median(rs.map((r) => r.pssMb)) };
    const rss = lm ? median(rs.map((r) => r.rssMb)) : NaN;
    const over = lm ? median(rs.map((r) => r.rssMb - r.baseMb - r.slabsMb)) : NaN;
    const tail = lm ? median(rs.map((r) => r.tailMs)) : NaN;
    const vsLibpng = lm && Number(c.libpng) ? (size / Number(c.libpng)).toFixed(2) : '-';
    console.log(`${name.padEnd(11)} ${tool.padEnd(8)} ${f0(rows[tool].ms).padStart(8)} ${f0(rows[tool].pss).padStart(12)} ` +
      `${f0(rss).padStart(11)} ${f0(over).padStart(18)} ${f0(tail).padStart(8)} ${f0(size / 1024).padStart(9)} ` +
      `${vsLibpng.padStart(8)}  ${tool === 'floor' && right ? '-' : right ? 'yes' : `NO (${c.dims}, ${c.bad} probes wrong)`}`);
    if (process.env.BENCH_BREAKDOWN) {
      // The tree at its peak, in the median run by peak: MB per kind of process.
      const byPss = [...rs].sort((a, b) => a.pssMb - b.pssMb)[Math.floor(rs.length / 2)];
      const kinds = new Map();
      for (const [kind, kb] of byPss.peakParts) kinds.set(kind, (kinds.get(kind) ?? 0) + kb);
      console.log(`    at the peak: ${[...kinds].sort((a, b) => b[1] - a[1]).map(([k, kb]) => `${k} ${(kb / 1024).toFixed(0)}`).join(', ')}`);
    }
    if (lm) {
      const byTime = [...rs].sort((a, b) => a.ms - b.ms);
      timelines[lumacaps.length > 1 ? `${name}, ${tool}` : name] = byTime[Math.floor(byTime.length / 2)];
    }
  }
  const p = rows.peer;
  const ratio = (tool) => `time ${(rows[tool].ms / p.ms).toFixed(2)}, tree memory ${(rows[tool].pss / p.pss).toFixed(2)}`;
  console.log(`  ratio ${[...lumacaps.map((l) => l.name), ...(withFloor ? ['floor'] : [])]
    .map((t) => `${t}/peer: ${ratio(t)}`).join('; ')}`);
  for (const [tool, differ] of Object.entries(sameAs)) {
    console.log(`  pixels ${tool} against ${lumacaps[0].name}: ${differ === '0' ? 'the same' : `${differ} differ`}`);
  }
}
server.close();

// Where the median lumacap run's time went, from its log.
if (process.env.BENCH_TIMELINE) {
  const marks = [/^\d\d:\d\d.*Phase|^\d\d:\d\d/, /SendViewportOverride: sending/, /re-raster/,
    /SendCaptureScreenshot: css/, /SendChunk: index=1\//, /DevTools: chunk \d+\/\d+ captured/,
    /DevTools: capture ok/, /StitchChunks: \d+ chunks/, /SendChunk: index=/];
  for (const [name, r] of Object.entries(timelines)) {
    console.log(`\ntimeline of a median lumacap run, ${name} (ms from start):`);
    let lastShown = -1;
    for (const l of r.timeline) {
      if (process.env.BENCH_TIMELINE !== 'all' && !marks.some((m) => m.test(l.line))) continue;
      if (process.env.BENCH_TIMELINE !== 'all' && l.t - lastShown < 1 && !/captured|capture ok|Stitch/.test(l.line)) continue;
      lastShown = l.t;
      console.log(`${l.t.toFixed(0).padStart(7)}  ${l.line.slice(0, 110)}`);
    }
    console.log(`${r.tOk.toFixed(0).padStart(7)}  OK on stdout; exit at ${r.ms.toFixed(0)}`);
  }
}
