// Where a batch's time goes, by its shape: 40 realistic pages (heights from
// one screen to 20000 px, a third with lazy images) captured whole, the
// tallest first, by B browsers with P pages each at once. Every browser is
// started with lumacap's own switches and driven bare over its pipe the way
// lumacap drives it: a context of its own per page, the target made at the
// viewport with the override in place before the load, the load, the
// measurement, the full-size layout and its 500 ms pause, then one shot or
// slabs of 4,000,000 px; then the target closed and its context disposed of.
// Nothing is decoded or written.
//
//   node bench/batch-shape.mjs [runs] [shape ...]
//     shape: BxP, optionally with switches for the browser: 1x4+--renderer-process-limit=2
//     (several switches: 1x4+--a+--b); default: 1x4 2x2 4x1 1x8 2x4
//   BENCH_PAGES=n takes the n tallest pages only (a quick look).
//
// Per shape, medians over the runs (the shapes take turns): wall time; peak
// memory of every browser's process tree together (the sum of PSS, sampled
// every 100 ms); CPU seconds per kind of process (renderers that ended are
// counted through their zygote); the busiest threads of the GPU and browser
// processes; and per page, the load and the capture.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { join } from 'node:path';
import { photos, realisticPage } from './pages.mjs';

const browserExe = process.env.LUMACAP_BROWSER ?? '/usr/bin/chromium-headless-shell';
const runs = Number(process.argv[2] ?? 3);
const shapes = process.argv.slice(3).length ? process.argv.slice(3) : ['1x4', '2x2', '4x1', '1x8', '2x4'];
const W = 1440;
const VH = 900;
const TICK = 100; // clock ticks per second in /proc

// lumacap's browser: TCefApplication's switches as the automated run sets
// them, multi-process, contexts of their own (so no --disk-cache-dir).
function browserArgs(profile) {
  return ['--headless', '--remote-debugging-pipe', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu',
    `--user-data-dir=${profile}`, '--log-level=1', '--disable-gpu-compositing', '--disable-dev-shm-usage',
    '--hide-scrollbars', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
}

let batch = []; // the pages, tallest first
let base = ''; // the pages' server
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One browser over its pipe. Replies are found by the id at the head of the
// message: a screenshot reply is not parsed (its picture is not used).
class Browser {
  constructor(extra) {
    this.profile = mkdtempSync(join(tmpdir(), 'bench-batch-'));
    this.child = spawn(browserExe, [...browserArgs(this.profile), ...extra],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((r) => this.child.on('exit', r));
    // A browser that ends leaves no command waiting.
    this.exited.then(() => {
      for (const done of this.replies.values()) done({ error: { message: 'browser ended' } });
      this.replies.clear();
    });
    this.id = 0;
    this.replies = new Map();
    this.waiters = new Set();
    let chunks = []; let size = 0;
    this.child.stdio[4].on('data', (d) => {
      let start = 0;
      for (let end; (end = d.indexOf(0, start)) >= 0; start = end + 1) {
        chunks.push(d.subarray(start, end));
        const whole = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size + end - start);
        chunks = []; size = 0;
        this.dispatch(whole);
      }
      if (start < d.length) { chunks.push(d.subarray(start)); size += d.length - start; }
    });
  }
  dispatch(buf) {
    if (buf.length > 65536) {
      const m = /^\{"id":(\d+)/.exec(buf.subarray(0, 32).toString('latin1'));
      const done = m && this.replies.get(Number(m[1]));
      if (done) { this.replies.delete(Number(m[1])); done({ id: Number(m[1]), bytes: buf.length }); }
      return;
    }
    const m = JSON.parse(buf.toString());
    if (m.id !== undefined) {
      const done = this.replies.get(m.id);
      if (done) { this.replies.delete(m.id); done(m); }
    } else {
      for (const w of [...this.waiters]) w(m);
    }
  }
  send(method, params = {}, sessionId, ms = 60000) {
    return new Promise((resolve, reject) => {
      const n = ++this.id;
      const t = setTimeout(() => { this.replies.delete(n); reject(new Error(`${method}: no reply in time`)); }, ms);
      this.replies.set(n, (m) => {
        clearTimeout(t);
        if (m.error) reject(new Error(`${method}: ${m.error.message}`));
        else resolve(m.result ?? m);
      });
      this.child.stdio[3].write(`${JSON.stringify({ id: n, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  }
  // Arms a wait for an event before the command that causes it goes out.
  expect(pred, ms = 60000) {
    let w;
    const p = new Promise((resolve, reject) => {
      const t = setTimeout(() => { this.waiters.delete(w); reject(new Error('no event in time')); }, ms);
      w = (m) => { if (pred(m)) { clearTimeout(t); this.waiters.delete(w); resolve(m); } };
    });
    this.waiters.add(w);
    return p;
  }
  async close() {
    await this.send('Browser.close').catch(() => {});
    await this.exited;
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// One page, as lumacap's batch would take it.
async function capture(b, page, fastPng) {
  const t0 = performance.now();
  const { browserContextId } = await b.send('Target.createBrowserContext');
  const { targetId } = await b.send('Target.createTarget', { url: 'about:blank', browserContextId, width: W, height: VH });
  const { sessionId: s } = await b.send('Target.attachToTarget', { targetId, flatten: true });
  const viewport = { width: W, height: VH, deviceScaleFactor: 1, mobile: false };
  await Promise.all([b.send('Page.enable', {}, s), b.send('Network.enable', {}, s), b.send('Inspector.enable', {}, s),
    b.send('Emulation.setDeviceMetricsOverride', viewport, s), b.send('Emulation.setScrollbarsHidden', { hidden: true }, s)]);
  const loaded = b.expect((m) => m.method === 'Page.loadEventFired' && m.sessionId === s);
  const tNav = performance.now();
  await b.send('Page.navigate', { url: base + page.path }, s);
  await loaded;
  const tLoaded = performance.now();
  const metrics = await b.send('Page.getLayoutMetrics', {}, s);
  const H = Math.ceil(metrics.cssContentSize.height);
  await b.send('Emulation.setDeviceMetricsOverride', { ...viewport, height: H, dontSetVisibleSize: true }, s);
  await sleep(500);
  await b.send('Emulation.setDeviceMetricsOverride', viewport, s);
  await b.send('Page.getLayoutMetrics', {}, s);
  const tShots = performance.now();
  const shot = (y, h) => b.send('Page.captureScreenshot', { format: 'png', fromSurface: true,
    captureBeyondViewport: true, optimizeForSpeed: fastPng, clip: { x: 0, y, width: W, height: h, scale: 1 } }, s);
  let shots = 0;
  if (W * H <= 10000000) {
    await shot(0, H); shots = 1;
  } else {
    const slab = Math.min(8192, Math.max(256, Math.floor(4000000 / W)));
    for (let y = 0; y < H; y += slab, shots++) await shot(y, Math.min(slab, H - y));
  }
  const tShot = performance.now();
  const gone = b.expect((m) => m.method === 'Target.detachedFromTarget' && m.params.sessionId === s);
  await b.send('Target.closeTarget', { targetId });
  await gone;
  await b.send('Target.disposeBrowserContext', { browserContextId });
  return { height: H, shots, setupMs: tNav - t0, loadMs: tLoaded - tNav, shotMs: tShot - tShots,
    perShotMs: (tShot - tShots) / shots, totalMs: performance.now() - t0 };
}

// ---------------------------------------------------------------------------
// The process trees

function statOf(path) {
  const text = readFileSync(path, 'utf8');
  const close = text.lastIndexOf(')');
  const f = text.slice(close + 2).split(' ');
  // After the name: state(0) ppid(1) ... utime(11) stime(12) cutime(13) cstime(14) ... starttime(19)
  return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]),
    ccpu: Number(f[13]) + Number(f[14]), start: f[19] };
}
function kindOf(pid) {
  try {
    const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = argv.find((a) => a.startsWith('--type='))?.slice(7);
    if (!type) return /(^|\/)(ba|da)?sh$/.test(argv[0]) ? 'wrapper' : 'browser'; // the packaged start script
    if (type === 'gpu-process') return 'gpu';
    if (type === 'utility') return 'utility';
    return type; // renderer, zygote
  } catch { return '?'; }
}
function treeOf(roots) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try { parent.set(Number(name), statOf(`/proc/${name}/stat`).ppid); } catch { /* ended */ }
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (roots.has(p)) { out.push(pid); break; }
  }
  return [...new Set([...out, ...roots])];
}

// Samples every browser's tree on a thread of its own, so that reading /proc
// never holds up the driver: peak PSS, each process's last CPU time, the
// zygotes' reaped children, and the CPU of each thread of the GPU, browser
// and renderer processes (a renderer's threads are lost with it when it ends).
function sampleLoop(roots, stopFlag) {
  const procs = new Map(); // pid:start -> { kind, cpu, ccpu }
  const threads = new Map(); // pid:tid -> { kind, comm, cpu }
  let peakPssKb = 0;
  const kinds = new Map();
  const sample = () => {
    let pss = 0;
    for (const pid of treeOf(roots)) {
      try {
        const st = statOf(`/proc/${pid}/stat`);
        const key = `${pid}:${st.start}`;
        if (!kinds.has(key)) kinds.set(key, kindOf(pid));
        const kind = kinds.get(key);
        procs.set(key, { kind, cpu: st.cpu, ccpu: st.ccpu });
        pss += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
        if (kind === 'gpu' || kind === 'browser' || kind === 'renderer') {
          for (const tid of readdirSync(`/proc/${pid}/task`)) {
            try {
              const t = statOf(`/proc/${pid}/task/${tid}/stat`);
              threads.set(`${pid}:${tid}`, { kind, comm: t.comm.replace(/\d+$/, ''), cpu: t.cpu });
            } catch { /* ended */ }
          }
        }
      } catch { /* ended meanwhile */ }
    }
    peakPssKb = Math.max(peakPssKb, pss);
  };
  // How often each browser's own serial threads were saturated: the share of
  // 100 ms intervals in which its main thread (where the browser encodes
  // every screenshot) or the GPU process's compositor thread was 90 % busy.
  const serial = { browser: [0, 0, 0], viz: [0, 0, 0] }; // intervals saturated, intervals, busy ticks
  let last = new Map();
  let lastAt = performance.now();
  const account = () => {
    const now = performance.now();
    const ticks = ((now - lastAt) / 1000) * TICK;
    lastAt = now;
    const current = new Map();
    for (const [key, t] of threads) {
      const which = t.kind === 'browser' && t.comm === 'chromium-headle' ? 'browser'
        : t.kind === 'gpu' && t.comm === 'VizCompositorTh' ? 'viz' : null;
      if (!which) continue;
      current.set(key, t.cpu);
      if (!last.has(key)) continue;
      const busy = t.cpu - last.get(key);
      serial[which][0] += busy >= 0.9 * ticks ? 1 : 0;
      serial[which][1] += 1;
      serial[which][2] += busy / ticks;
    }
    last = current;
  };
  const nap = new Int32Array(new SharedArrayBuffer(4));
  while (!Atomics.load(stopFlag, 0)) {
    sample();
    account();
    Atomics.wait(nap, 0, 0, 100);
  }
  sample();
  const cpu = {};
  for (const { kind, cpu: c, ccpu } of procs.values()) {
    // A zygote's reaped children are the renderers that have ended.
    if (kind === 'zygote') cpu.renderer = (cpu.renderer ?? 0) + ccpu / TICK;
    cpu[kind] = (cpu[kind] ?? 0) + c / TICK;
  }
  const byThread = {};
  for (const { kind, comm, cpu: c } of threads.values()) {
    const k = `${kind}:${comm}`;
    byThread[k] = (byThread[k] ?? 0) + c / TICK;
  }
  const share = ([hot, n]) => (n ? hot / n : NaN);
  const mean = ([, n, busy]) => (n ? busy / n : NaN);
  return { peakMb: peakPssKb / 1024, cpu, threads: byThread,
    saturated: { browser: share(serial.browser), viz: share(serial.viz) },
    busy: { browser: mean(serial.browser), viz: mean(serial.viz) } };
}

if (!isMainThread) {
  const { roots, stopFlag } = workerData;
  parentPort.postMessage(sampleLoop(new Set(roots), stopFlag));
}

function sampler(roots) {
  const stopFlag = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(new URL(import.meta.url), { workerData: { roots: [...roots], stopFlag } });
  const result = new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
  return {
    async stop() {
      Atomics.store(stopFlag, 0, 1);
      const r = await result;
      await worker.terminate();
      return r;
    },
  };
}

// The same page the way a Playwright script takes it: a context per page at
// the viewport, the load, one full-page screenshot (the browser's default
// PNG), the context closed.
async function capturePw(browser, page) {
  const t0 = performance.now();
  const context = await browser.newContext({ viewport: { width: W, height: VH } });
  const tab = await context.newPage();
  const tNav = performance.now();
  await tab.goto(base + page.path, { waitUntil: 'load' });
  const tLoaded = performance.now();
  await tab.screenshot({ fullPage: true });
  const tShot = performance.now();
  await context.close();
  return { height: page.height, shots: 1, setupMs: tNav - t0, loadMs: tLoaded - tNav, shotMs: tShot - tLoaded,
    perShotMs: tShot - tLoaded, totalMs: performance.now() - t0 };
}

// ---------------------------------------------------------------------------

async function runShape(shape) {
  // BxP[+--switch ...][+default-png]; pw:BxP drives the browsers with Playwright.
  const pw = shape.startsWith('pw:');
  const [dims, ...tokens] = shape.replace(/^pw:/, '').split('+');
  const extra = tokens.filter((t) => t.startsWith('--'));
  const fastPng = !tokens.includes('default-png');
  const [nb, np] = dims.split('x').map(Number);
  const browsers = [];
  const t0 = performance.now();
  if (pw) {
    const { chromium } = await import('playwright-core');
    const profileArgs = browserArgs('').filter((a) => !/^--(user-data-dir|remote-debugging-pipe|headless)/.test(a));
    for (let i = 0; i < nb; i++) {
      browsers.push(chromium.launch({ executablePath: browserExe, headless: true, args: [...profileArgs, ...extra] }));
    }
    for (let i = 0; i < nb; i++) browsers[i] = await browsers[i];
  } else {
    for (let i = 0; i < nb; i++) browsers.push(new Browser(extra));
    await Promise.all(browsers.map((b) => b.send('Browser.getVersion')));
  }
  const tUp = performance.now();
  // Playwright's browsers are this process's children running the browser.
  const ours = () => readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((pid) => {
    try { return statOf(`/proc/${pid}/stat`).ppid === process.pid && ['browser', 'wrapper'].includes(kindOf(pid)); } catch { return false; }
  });
  const roots = new Set(pw ? ours() : browsers.map((b) => b.child.pid));
  const watch = sampler(roots);
  const cpu0 = process.cpuUsage();
  const queue = [...batch];
  const results = [];
  let failed = 0;
  const slot = async (b) => {
    for (let page; (page = queue.shift());) {
      try {
        results.push(await (pw ? capturePw(b, page) : capture(b, page, fastPng)));
      } catch (e) { failed++; console.error(`${shape} ${page.path}: ${e.message.split('\n')[0]}`); }
    }
  };
  await Promise.all(browsers.flatMap((b) => Array.from({ length: np }, () => slot(b))));
  const tDone = performance.now();
  const seen = await watch.stop();
  const driverCpu = process.cpuUsage(cpu0);
  await Promise.all(browsers.map((b) => b.close()));
  const med = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
  const slabbed = results.filter((r) => r.shots > 1);
  return {
    wallMs: tDone - t0, startMs: tUp - t0, peakMb: seen.peakMb, cpu: seen.cpu, threads: seen.threads,
    saturated: seen.saturated, busy: seen.busy,
    driverCpuS: (driverCpu.user + driverCpu.system) / 1e6, failed,
    loadMs: med(results.map((r) => r.loadMs)), perSlabMs: slabbed.length ? med(slabbed.map((r) => r.perShotMs)) : NaN,
    oneShotMs: med(results.filter((r) => r.shots === 1).map((r) => r.shotMs)),
    pageMs: med(results.map((r) => r.totalMs)),
  };
}

if (isMainThread) {
  // The pages: eight heights, five pages each, every third with lazy images.
  const heights = [900, 1800, 3000, 4500, 6000, 9000, 12000, 20000];
  const pageList = [];
  for (let i = 0; i < 40; i++) {
    const height = heights[i % heights.length] + 10 * Math.floor(i / heights.length);
    pageList.push({ path: `/p${i}`, height, lazy: i % 3 === 2 });
  }
  pageList.sort((a, b) => b.height - a.height); // the tallest start first
  const take = Number(process.env.BENCH_PAGES ?? pageList.length);
  batch = pageList.slice(0, take);
  const routes = { ...photos(16) };
  for (const p of batch) routes[p.path] = Buffer.from(realisticPage(p.height, 16, p.lazy).html);
  const server = createServer((req, res) => {
    const body = routes[req.url];
    res.writeHead(body ? 200 : 404, { 'Content-Type': req.url.endsWith('.png') ? 'image/png' : 'text/html' });
    res.end(body ?? 'missing');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;

  const loadStart = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  const all = Object.fromEntries(shapes.map((s) => [s, []]));
  for (let i = 0; i < runs; i++) {
    for (const shape of shapes) {
      const r = await runShape(shape);
      all[shape].push(r);
      console.error(`run ${i + 1}/${runs} ${shape}: ${(r.wallMs / 1000).toFixed(1)} s, ${r.peakMb.toFixed(0)} MB, ${r.failed} failed`);
    }
  }
  server.close();

  const median = (xs) => {
    const s = xs.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
    if (!s.length) return NaN;
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  const f0 = (x) => (Number.isNaN(x) ? '-' : x.toFixed(0));
  const f1 = (x) => (Number.isNaN(x) || x === undefined ? '-' : x.toFixed(1));
  const pageRows = batch.reduce((s, p) => s + p.height, 0);
  console.log(`load average ${loadStart} before, ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} after`);
  console.log(`${batch.length} pages, ${(pageRows / 1000).toFixed(0)}k rows of 1440 px; ${runs} run(s) per shape, medians; ` +
    `browser ${browserExe}; ${process.getuid() === 0 ? 'root, --no-sandbox' : 'sandboxed'}`);
  console.log('shape                          wall s  pages/min  peak MB   cpu s: browser    gpu  renderer  utility  zygote    node   load ms  slab ms  shot ms  page ms  failed');
  for (const shape of shapes) {
    const rs = all[shape];
    const cpu = (k) => median(rs.map((r) => r.cpu[k] ?? 0));
    const wall = median(rs.map((r) => r.wallMs));
    console.log(`${shape.padEnd(30)} ${f1(wall / 1000).padStart(7)} ${f1(batch.length / (wall / 60000)).padStart(10)} ` +
      `${f0(median(rs.map((r) => r.peakMb))).padStart(8)} ${f1(cpu('browser')).padStart(15)} ${f1(cpu('gpu')).padStart(6)} ` +
      `${f1(cpu('renderer')).padStart(9)} ${f1(cpu('utility')).padStart(8)} ${f1(cpu('zygote')).padStart(7)} ` +
      `${f1(median(rs.map((r) => r.driverCpuS))).padStart(7)} ${f0(median(rs.map((r) => r.loadMs))).padStart(9)} ` +
      `${f0(median(rs.map((r) => r.perSlabMs))).padStart(8)} ${f0(median(rs.map((r) => r.oneShotMs))).padStart(8)} ` +
      `${f0(median(rs.map((r) => r.pageMs))).padStart(8)} ${String(rs.reduce((s, r) => s + r.failed, 0)).padStart(7)}`);
  }
  console.log('\neach browser\'s serial threads: mean busy share, and the share of 100 ms intervals at 90 % or more (medians):');
  console.log('shape                          browser main   busy  saturated   GPU compositor   busy  saturated');
  for (const shape of shapes) {
    const rs = all[shape];
    const pct = (x) => (Number.isNaN(x) ? '-' : `${(100 * x).toFixed(0)} %`);
    console.log(`${shape.padEnd(30)} ${''.padStart(12)} ${pct(median(rs.map((r) => r.busy.browser))).padStart(6)} ` +
      `${pct(median(rs.map((r) => r.saturated.browser))).padStart(10)} ${''.padStart(16)} ${pct(median(rs.map((r) => r.busy.viz))).padStart(6)} ` +
      `${pct(median(rs.map((r) => r.saturated.viz))).padStart(10)}`);
  }
  console.log('\nbusiest threads (cpu s over the batch, summed over the shape\'s browsers; median run by wall time):');
  for (const shape of shapes) {
    const rs = [...all[shape]].sort((a, b) => a.wallMs - b.wallMs);
    const r = rs[Math.floor(rs.length / 2)];
    const top = Object.entries(r.threads).sort((a, b) => b[1] - a[1]).slice(0, 8);
    console.log(`${shape.padEnd(30)} ${top.map(([k, s]) => `${k} ${s.toFixed(1)}`).join(', ')}`);
  }
}
