// Many pages at once, side by side on the same Chromium: lumacap's batch
// (--list, --jobs 4) against the two playwright-core scripts a user writes
// for four pages at a time (batch-playwright.mjs: one browser with a context
// per page, and a browser per worker) and against 40 single lumacap runs four
// at a time (xargs -P 4); then the batch at --jobs 1, 2, 4, 8 (the curve).
//
//   node bench/batch.mjs [runs] [tool ...]
//     (after npm ci in bench/ and
//      cmake --build --preset release --target lumacap bench_png_check bench_png_same)
//   tools: batch4 common tuned xargs batch1 batch2 batch8 batch4known batch4wait (default: all)
//   LUMACAP: the binary (default build-release/lumacap, else build/lumacap).
//   LUMACAP_BROWSER: the browser of every tool (default chromium-headless-shell).
//   BENCH_WAIT: lumacap's --wait (default 0: its own wait for a quiet page stays).
//   BENCH_PAGES: how many pages (default 40).
//   BENCH_BUILDS=name=path,...: other builds of lumacap, run as the tools
//   batch<n>:<name> (an earlier commit, say, to see what a change does within one run).
//   BENCH_KEEP=1 keeps every image (bench/out/batch/); otherwise only the last round's.
//   BENCH_THREADS=1 adds the CPU time of the busiest threads (per kind of process).
//
// The pages (batch-serve.mjs) are served from a thread of the bench on
// 127.0.0.1 and taken in one shuffled order by every tool. Each tool runs
// once a round, the tools taking turns in a rotating order; per tool the
// medians over the rounds of: wall time, peak PSS of the whole process tree
// (sampled every 50 ms) and the CPU time of the tree (user + system, the
// larger of /usr/bin/time's and the sum of the sampled processes'). Every image is checked: its size and the colour of its
// probes ("right"), whether its lazy images were loaded ("lazy"), and, for
// each batch image, that its pixels are those of lumacap's single run of the
// same page in the same round ("= single").
// batch4known runs the batch with the report of an earlier run beside it, so
// that it knows the heights and starts the tallest pages first; batch4wait
// runs it with lumacap's default --wait (1500 ms after the load).
import { spawn } from 'node:child_process';
import { closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, rmSync, watch, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { probeArgs } from './pages.mjs';
import { kindOf, processTree, watchLog } from './proc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const buildDir = existsSync(join(root, 'build-release', 'lumacap')) ? join(root, 'build-release') : join(root, 'build');
const lumacapBin = process.env.LUMACAP ?? join(buildDir, 'lumacap');
const checker = join(buildDir, 'bench', 'bench_png_check');
const samer = join(buildDir, 'bench', 'bench_png_same');
const browserExe = process.env.LUMACAP_BROWSER ?? '/usr/bin/chromium-headless-shell';
const runs = Number(process.argv[2] ?? 3);
const wait = process.env.BENCH_WAIT ?? '0';
const pageCount = Number(process.env.BENCH_PAGES ?? 40);
const allTools = ['batch4', 'common', 'tuned', 'xargs', 'batch1', 'batch2', 'batch8', 'batch4known', 'batch4wait'];
const tools = process.argv.length > 3 ? process.argv.slice(3) : allTools;
const outDir = join(here, 'out', 'batch');
rmSync(outDir, { recursive: true, force: true });
mkdirSync(join(outDir, 'home'), { recursive: true });
const lumacap = join(outDir, 'home', 'lumacap');
copyFileSync(lumacapBin, lumacap);
// Other builds beside it (tools batch<n>:<name>), each writing its log beside itself.
const builds = new Map([['', lumacap]]);
for (const spec of (process.env.BENCH_BUILDS ?? '').split(',').filter(Boolean)) {
  const [name, path] = spec.split('=');
  mkdirSync(join(outDir, `home-${name}`), { recursive: true });
  copyFileSync(path, join(outDir, `home-${name}`, 'lumacap'));
  builds.set(name, join(outDir, `home-${name}`, 'lumacap'));
}
const now = () => Number(process.hrtime.bigint()) / 1e6;

// The pages, served from their own thread.
const server = new Worker(new URL('./batch-serve.mjs', import.meta.url), { workerData: { count: pageCount } });
const { port, pages } = await new Promise((resolve) => server.once('message', resolve));
const base = `http://127.0.0.1:${port}`;
// One order for every tool: a seeded shuffle, as a site map lists its pages.
const order = pages.map((p, i) => ({ p, k: Math.sin(i * 12.9898 + 78.233) * 43758.5453 % 1 }))
  .sort((a, b) => a.k - b.k).map(({ p }) => p);
const pageOfUrl = new Map(pages.map((p) => [`${base}${p.path}`, p]));
const nameOf = (p) => p.path.slice(1);
writeFileSync(join(outDir, 'list.txt'), order.map((p) => `${base}${p.path}\n`).join(''));

// A process's kind: its --type switch, or its program's name.
const clockTicks = 100;
// BENCH_THREADS=1: CPU per kind of process and thread as well (the busiest threads).
const byThread = Boolean(process.env.BENCH_THREADS);

// Lines of lumacap's log as they are appended, each with the time it was seen.

// Runs one tool under /usr/bin/time; samples its tree until it ends.
function measure(command, args, { stdin, env, logWatch } = {}) {
  const timeFile = join(outDir, 'time.txt');
  const log = logWatch ? watchLog(join(dirname(command), 'startup.log')) : null;
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  return new Promise((resolve) => {
    const t0 = now();
    const child = spawn('/usr/bin/time', ['-f', '%e %U %S', '-o', timeFile, command, ...args], {
      env: { ...process.env, ...env },
      stdio: [stdin ? openSync(stdin, 'r') : 'ignore', 'pipe', 'pipe'],
    });
    let stdout = ''; let stderr = '';
    const okAt = [];
    child.stdout.on('data', (d) => {
      stdout += d;
      const t = now();
      for (const m of String(d).matchAll(/^OK (.*)$/gm)) okAt.push({ t: t - t0, path: m[1] });
    });
    child.stderr.on('data', (d) => { stderr += d; });
    let peakKb = 0; let peakParts = null;
    const cpu = new Map(); // pid -> [kind, ticks]
    const threads = new Map(); // pid/tid -> [kind:thread, ticks]
    const sample = () => {
      let total = 0; const parts = [];
      for (const pid of processTree(child.pid)) {
        try {
          const kb = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
          const stat = readFileSync(`/proc/${pid}/stat`, 'utf8').slice(0).split(') ')[1].split(' ');
          const ticks = Number(stat[11]) + Number(stat[12]);
          const kind = cpu.get(pid)?.[0] ?? kindOf(pid);
          cpu.set(pid, [kind, ticks]);
          total += kb; parts.push([kind, kb]);
          if (byThread) {
            for (const tid of readdirSync(`/proc/${pid}/task`)) {
              try {
                const t = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
                const name = tid === String(pid) ? 'main' : t.slice(t.indexOf('(') + 1, t.lastIndexOf(')')).replace(/[0-9]+$/, '#');
                const f = t.slice(t.lastIndexOf(')') + 2).split(' ');
                threads.set(`${pid}/${tid}`, [`${kind}:${name}`, Number(f[11]) + Number(f[12])]);
              } catch { /* ended */ }
            }
          }
        } catch { /* ended */ }
      }
      if (total > peakKb) { peakKb = total; peakParts = parts; }
    };
    const timer = setInterval(sample, 50);
    let ms = NaN;
    child.on('exit', () => { ms = now() - t0; });
    // After the last of its output.
    child.on('close', (code) => {
      clearInterval(timer);
      if (log) log.stop();
      const [, user, sys] = readFileSync(timeFile, 'utf8').trim().split('\n').pop().split(' ').map(Number);
      const cpuByKind = new Map();
      for (const [kind, ticks] of cpu.values()) cpuByKind.set(kind, (cpuByKind.get(kind) ?? 0) + ticks / clockTicks);
      const cpuByThread = new Map();
      for (const [name, ticks] of threads.values()) cpuByThread.set(name, (cpuByThread.get(name) ?? 0) + ticks / clockTicks);
      const peakByKind = new Map();
      for (const [kind, kb] of peakParts ?? []) peakByKind.set(kind, (peakByKind.get(kind) ?? 0) + kb / 1024);
      // The tree's CPU as sampled: /usr/bin/time misses the processes that
      // are not waited for (playwright's browser), the samples miss at most
      // each process's last 50 ms.
      const sampled = [...cpuByKind.values()].reduce((a, b) => a + b, 0);
      resolve({ ms, pssMb: peakKb / 1024, cpuS: Math.max(sampled, user + sys), code, stdout, stderr, load, cpuByKind, cpuByThread, peakByKind, okAt,
        log: log ? log.lines.map((l) => ({ t: l.t - t0, line: l.line })) : [] });
    });
  });
}

const lumacapEnv = { LUMACAP_BROWSER: browserExe, QT_QPA_PLATFORM: 'offscreen' };
// Each tool: where its images go, and how it is run.
function runTool(tool, round) {
  const dir = join(outDir, `${tool}-${round}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const out = (p) => join(dir, `${nameOf(p)}.png`);
  const jobs = /^batch(\d+)/.exec(tool)?.[1];
  if (jobs) {
    const report = join(dir, 'report.jsonl');
    if (tool === 'batch4known') {
      // The report of this round's batch4 (or of any earlier run): its heights.
      const earlier = [join(outDir, `batch4-${round}`, 'report.jsonl'), join(outDir, 'known-report.jsonl')].find(existsSync);
      if (earlier) copyFileSync(earlier, report);
    }
    const waitArgs = tool === 'batch4wait' ? [] : ['--wait', wait];
    return measure(builds.get(tool.split(':')[1] ?? ''), ['--list', join(outDir, 'list.txt'), '--out-dir', dir, '--jobs', jobs,
      '--report', report, ...waitArgs], { env: lumacapEnv, logWatch: true }).then((r) => {
      // The report names every page's image.
      r.images = new Map();
      r.records = [];
      for (const line of readFileSync(report, 'utf8').split('\n').filter(Boolean)) {
        const rec = JSON.parse(line);
        r.records.push(rec);
        if (rec.output && rec.status === 'captured') r.images.set(pageOfUrl.get(rec.address), rec.output);
      }
      if (tool === 'batch4') copyFileSync(report, join(outDir, 'known-report.jsonl'));
      // The log, each line with the time it was seen (ms from the start), to look into later.
      writeFileSync(join(dir, 'timed.log'), r.log.map((l) => `${l.t.toFixed(1)} ${l.line}`).join('\n'));
      r.slowest = r.records.reduce((a, b) => (b.ms > a.ms ? b : a), r.records[0]);
      return r;
    });
  }
  const list = join(dir, 'list.txt');
  writeFileSync(list, order.map((p) => `${base}${p.path} ${out(p)}\n`).join(''));
  const images = () => new Map(order.filter((p) => existsSync(out(p))).map((p) => [p, out(p)]));
  if (tool === 'common' || tool === 'tuned') {
    return measure('node', [join(here, 'batch-playwright.mjs'), tool, browserExe, list, '4'])
      .then((r) => ({ ...r, images: images() }));
  }
  // xargs: one lumacap a page, four at a time, as a shell user runs them.
  return measure('xargs', ['-P', '4', '-L', '1', 'sh', '-c', `exec "$0" --shot "$1" --out "$2" --wait ${wait}`, lumacap],
    { stdin: list, env: lumacapEnv }).then((r) => ({ ...r, images: images() }));
}

// Commands run n at a time, each line of input answered by one line of output.
async function pool(items, n, fn) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: n }, async () => {
    while (next < items.length) { const i = next++; results[i] = await fn(items[i]); }
  }));
  return results;
}
function run(command, args, input) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.on('close', () => resolve(text));
    child.stdin.end(input ?? '');
  });
}
const probeOk = async (file, page, list, tell) => {
  const text = await run(checker, [file, '1440', String(page.height), ...probeArgs(list)]);
  const ok = /ok=1/.test(text);
  if (!ok && tell) console.log(`  ${tell}: ${nameOf(page)} (${page.height} px) wrong: ${text.trim()}`);
  return ok;
};

const median = (xs) => { const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : '-');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-');

// The pixels of each batch image of a round against the single run of its page in that round.
const sameCounts = {};
async function compareRound(round) {
  if (!results.xargs) return;
  const singles = results.xargs[round].images;
  for (const tool of tools.filter((t) => t.startsWith('batch'))) {
    const c = (sameCounts[tool] ??= { same: 0, total: 0 });
    const images = results[tool][round].images;
    const pairs = order.filter((p) => images.get(p) && singles.get(p));
    c.total += order.length;
    const lines = await pool(pairs, 6, (p) => run(samer, [], `${images.get(p)} ${singles.get(p)}\n`));
    const wrong = [];
    lines.forEach((l, i) => { if (l.startsWith('same')) c.same++; else wrong.push(`${nameOf(pairs[i])}: ${l.trim()}`); });
    if (wrong.length) {
      console.log(`  round ${round + 1} ${tool} differs from the single runs: ${wrong.slice(0, 5).join('; ')}`);
      kept.add(`${tool}-${round}`).add(`xargs-${round}`);
    }
  }
}
const kept = new Set(); // the folders of images that differ stay, to be looked at

console.log(`${pageCount} pages, ${order.reduce((s, p) => s + p.height, 0)} px in all, ` +
  `${pages.filter((p) => p.lazy).length} with lazy images; ${runs} rounds; lumacap --wait ${wait}; browser ${browserExe}`);
const results = Object.fromEntries(tools.map((t) => [t, []]));
for (let round = 0; round < runs; round++) {
  // A rotating order, so that no tool always runs just after another.
  const turn = tools.map((_, i) => tools[(i + round) % tools.length]);
  // batch4known needs this round's batch4 first.
  if (turn.includes('batch4known') && turn.includes('batch4') && turn.indexOf('batch4known') < turn.indexOf('batch4')) {
    turn.splice(turn.indexOf('batch4known'), 1);
    turn.splice(turn.indexOf('batch4') + 1, 0, 'batch4known');
  }
  for (const tool of turn) {
    const r = await runTool(tool, round);
    results[tool].push(r);
    console.log(`  round ${round + 1} ${tool.padEnd(11)} ${f1(r.ms / 1000).padStart(6)} s ${f0(r.pssMb).padStart(6)} MB ` +
      `cpu ${f1(r.cpuS).padStart(6)} s  exit ${r.code}  load ${r.load}  images ${r.images.size}` +
      (r.slowest ? `  slowest ${r.slowest.address.split('/').pop()} ${r.slowest.ms} ms (${r.slowest.height} px)` : ''));
  }
  await compareRound(round);
  if (round < runs - 1 && !process.env.BENCH_KEEP) {
    for (const tool of tools) {
      if (!kept.has(`${tool}-${round}`)) rmSync(join(outDir, `${tool}-${round}`), { recursive: true, force: true });
    }
  }
}
server.postMessage('stop');

// The checks. Probes and lazy images for every image of the last round; the
// pixels of every batch image against the single run of its page, each round.
const last = runs - 1;
const checks = {};
for (const tool of tools) {
  const r = results[tool][last];
  const entries = order.map((p) => [p, r.images.get(p)]);
  const right = await pool(entries, 6, ([p, file]) => (file ? probeOk(file, p, p.probes, `${tool} ${file}`) : false));
  const lazyPages = entries.filter(([p]) => p.lazy && p.lazyProbes.length);
  const lazy = await pool(lazyPages, 6, ([p, file]) => (file ? probeOk(file, p, p.lazyProbes) : false));
  checks[tool] = { right: right.filter(Boolean).length, lazy: `${lazy.filter(Boolean).length}/${lazyPages.length}` };
}
const sameAsSingle = Object.fromEntries(Object.entries(sameCounts).map(([t, c]) => [t, `${c.same}/${c.total}`]));

const label = {
  batch4: 'lumacap --jobs 4', common: 'playwright common', tuned: 'playwright tuned', xargs: 'lumacap x40, xargs -P 4',
  batch1: 'lumacap --jobs 1', batch2: 'lumacap --jobs 2', batch8: 'lumacap --jobs 8', batch4known: 'lumacap --jobs 4, known',
  batch4wait: 'lumacap --jobs 4, --wait 1500',
};
for (const tool of tools) label[tool] ??= `${tool.split(':')[1]} --jobs ${/^batch(\d+)/.exec(tool)?.[1]}`;
const row = {};
console.log('\ntool                        wall s  s/page  tree PSS MB  CPU s   failed  right  lazy   = single  load');
for (const tool of tools) {
  const rs = results[tool];
  row[tool] = { ms: median(rs.map((r) => r.ms)), pss: median(rs.map((r) => r.pssMb)), cpu: median(rs.map((r) => r.cpuS)) };
  const failed = Math.max(...rs.map((r) => pageCount - r.images.size));
  console.log(`${label[tool].padEnd(26)} ${f1(row[tool].ms / 1000).padStart(7)} ${f2(row[tool].ms / 1000 / pageCount).padStart(7)} ` +
    `${f0(row[tool].pss).padStart(12)} ${f1(row[tool].cpu).padStart(6)} ${String(failed).padStart(8)} ` +
    `${`${checks[tool].right}/${pageCount}`.padStart(6)} ${checks[tool].lazy.padStart(5)} ${(sameAsSingle[tool] ?? '-').padStart(9)}  ` +
    `${rs.map((r) => r.load).join(' ')}`);
}
for (const tool of ['common', 'tuned']) {
  const errs = results[tool]?.flatMap((r) => r.stderr.split('\n').filter(Boolean)) ?? [];
  if (errs.length) console.log(`  ${tool}: ${errs.length} failures over the rounds, e.g. ${errs[0].slice(0, 160)}`);
}

if (row.batch4) {
  const b = row.batch4;
  const goal = (name, value, most) => console.log(`  ${name.padEnd(46)} ${f2(value)}  (goal at most ${most}: ${value <= most ? 'met' : 'missed'})`);
  console.log('\ngoals (ratios of medians in this run):');
  if (row.tuned) goal('time, lumacap --jobs 4 / playwright tuned', b.ms / row.tuned.ms, 0.8);
  if (row.common) goal('time, lumacap --jobs 4 / playwright common', b.ms / row.common.ms, 0.35);
  if (row.tuned && row.common) goal('memory, lumacap --jobs 4 / the lower script', b.pss / Math.min(row.tuned.pss, row.common.pss), 0.5);
  if (row.xargs) goal('time, lumacap --jobs 4 / single runs by xargs', b.ms / row.xargs.ms, 0.6);
}

// Where the time of the batches went: per kind of process, CPU seconds
// (median round by wall time) and MB at the tree's peak; the pages' own times
// from the report; how many pages ran at once over the run.
console.log('\nwhere it went (median round by wall time):');
for (const tool of tools) {
  const rs = [...results[tool]].sort((a, b) => a.ms - b.ms);
  const r = rs[Math.floor(rs.length / 2)];
  const kinds = [...r.cpuByKind].sort((a, b) => b[1] - a[1]).slice(0, 6);
  console.log(`  ${label[tool].padEnd(26)} cpu by kind: ${kinds.map(([k, s]) => `${k} ${f1(s)}`).join(', ')}`);
  if (byThread) {
    const busiest = [...r.cpuByThread].sort((a, b) => b[1] - a[1]).slice(0, 12);
    console.log(`  ${''.padEnd(26)} cpu by thread: ${busiest.map(([k, s]) => `${k} ${f1(s)}`).join(', ')}`);
  }
  const peak = [...r.peakByKind].sort((a, b) => b[1] - a[1]).slice(0, 6);
  console.log(`  ${''.padEnd(26)} MB at peak:  ${peak.map(([k, mb]) => `${k} ${f0(mb)}`).join(', ')}`);
  if (r.records) {
    const msOf = r.records.map((x) => x.ms);
    const busy = msOf.reduce((s, x) => s + x, 0);
    const jobs = Number(/^batch(\d+)/.exec(tool)[1]);
    // The last page's end, and the time between the first start and it with fewer pages running than --jobs.
    const starts = r.log.filter((l) => /Batch: page \d+ .* starts/.test(l.line)).map((l) => l.t);
    const firstStart = Math.min(...starts);
    const lastOk = Math.max(...r.okAt.map((o) => o.t));
    console.log(`  ${''.padEnd(26)} pages: median ${f0(median(msOf))} ms, sum ${f1(busy / 1000)} s = ${f2(busy / (jobs * r.ms))} of ${jobs} x wall; ` +
      `first page starts at ${f0(firstStart)} ms, last OK at ${f0(lastOk)}, exit at ${f0(r.ms)}`);
    const tall = [...r.records].sort((a, b) => (b.height ?? 0) - (a.height ?? 0))[0];
    const tallOk = r.okAt.find((o) => tall && o.path.endsWith(tall.output.split('/').pop()));
    if (tall && tallOk) console.log(`  ${''.padEnd(26)} tallest page (${tall.height} px): ${f0(tall.ms)} ms, ends at ${f0(tallOk.t)} ms`);
  }
}
// The phases of the pages of --jobs 1, one after another in its log: summed
// over the pages, in seconds. "deliver" is the last image's arrival to its
// OK line (decoded, encoded, written): the main thread waits through it.
if (results.batch1) {
  const rs = [...results.batch1].sort((a, b) => a.ms - b.ms);
  const r = rs[Math.floor(rs.length / 2)];
  const marks = [['start', /Batch: page \d+ .* starts/], ['loaded', /ChromiumLoadEnd: http=/],
    ['full size', /setDeviceMetricsOverride \(full page\) done/], ['quiet', /WaitForQuiet: waiting/],
    ['captured', /DevTools: capture ok/]];
  const sums = Object.fromEntries(marks.map(([m]) => [m, 0]));
  const events = [...r.log.map((l) => ({ t: l.t, line: l.line })), ...r.okAt.map((o) => ({ t: o.t, line: 'OK' }))].sort((a, b) => a.t - b.t);
  // An OK line may come in after the next page has started: it belongs to the first page without one.
  const list = [];
  for (const e of events) {
    if (marks[0][1].test(e.line)) { list.push({ start: e.t }); continue; }
    if (e.line === 'OK') { const open = list.find((x) => x.OK === undefined); if (open) open.OK = e.t; continue; }
    const page = list[list.length - 1];
    if (!page) continue;
    for (const [m, re] of marks.slice(1)) if (re.test(e.line)) page[m] = m === 'captured' ? e.t : (page[m] ?? e.t);
  }
  const seq = [...marks.map(([m]) => m), 'OK'];
  for (const page of list) {
    for (let i = 0; i < seq.length - 1; i++) if (page[seq[i]] !== undefined && page[seq[i + 1]] !== undefined) sums[seq[i]] += page[seq[i + 1]] - page[seq[i]];
  }
  const names = { start: 'start to load', loaded: 'load to full size', 'full size': 'the 500 ms pause',
    quiet: 'quiet, measure, capture', captured: 'deliver' };
  console.log(`\nphases of the pages at --jobs 1 (s, summed over the pages; wall ${f1(r.ms / 1000)} s):`);
  console.log('  ' + marks.map(([m]) => `${names[m]} ${f1(sums[m] / 1000)}`).join(', '));
}

if (tools.some((t) => /^batch\d$/.test(t))) {
  console.log('\nthe curve: lumacap --list on the same pages');
  console.log('jobs  wall s  s/page  tree PSS MB  CPU s  median page ms');
  for (const tool of ['batch1', 'batch2', 'batch4', 'batch8'].filter((t) => row[t])) {
    const ms = median(results[tool].map((r) => median(r.records.map((x) => x.ms))));
    console.log(`${tool.slice(5).padStart(4)} ${f1(row[tool].ms / 1000).padStart(7)} ${f2(row[tool].ms / 1000 / pageCount).padStart(7)} ` +
      `${f0(row[tool].pss).padStart(12)} ${f1(row[tool].cpu).padStart(6)} ${f0(ms).padStart(15)}`);
  }
}
