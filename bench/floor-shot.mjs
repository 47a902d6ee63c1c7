// The browser's own share of one lumacap run: the same browser, switches and
// DevTools calls in the same order (load, viewport, measure, full-size
// layout, the 500 ms wait, viewport again, one shot or the slabs), driven
// bare over the pipe, with nothing decoded, stitched or written. No driver
// that makes these calls can finish sooner. bench.mjs runs it beside the two tools.
//   node floor-shot.mjs <chromium> <url> <width> <height> [slab budget in pixels]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [executablePath, url, width, height] = process.argv.slice(2);
const W = Number(width); const H = Number(height);
const budget = Number(process.argv[6] ?? 10000000);
const profile = mkdtempSync(join(tmpdir(), 'bench-floor-'));
const child = spawn(executablePath, ['--headless', '--remote-debugging-pipe', '--no-first-run',
  '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-gpu', '--hide-scrollbars', '--no-sandbox', `--user-data-dir=${profile}`],
{ stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const exited = new Promise((r) => child.on('exit', r));
const toBrowser = child.stdio[3];
let id = 0; let pending = Buffer.alloc(0);
const replies = new Map(); const events = [];
child.stdio[4].on('data', (d) => {
  pending = Buffer.concat([pending, d]);
  for (let end; (end = pending.indexOf(0)) >= 0; pending = pending.subarray(end + 1)) {
    const m = JSON.parse(pending.subarray(0, end).toString());
    if (m.id && replies.has(m.id)) { replies.get(m.id)(m); replies.delete(m.id); } else events.push(m);
  }
});
const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
  const n = ++id;
  replies.set(n, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result)));
  toBrowser.write(`${JSON.stringify({ id: n, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
const { sessionId: s } = await send('Target.attachToTarget', { targetId, flatten: true });
await send('Page.enable', {}, s);
await send('Page.navigate', { url }, s);
while (!events.some((e) => e.method === 'Page.loadEventFired' && e.sessionId === s)) await sleep(5);
const viewport = { width: W, height: 900, deviceScaleFactor: 1, mobile: false };
await send('Emulation.setDeviceMetricsOverride', viewport, s);
await send('Page.getLayoutMetrics', {}, s);
await send('Emulation.setDeviceMetricsOverride', { ...viewport, height: H, dontSetVisibleSize: true }, s);
await sleep(500);
await send('Emulation.setDeviceMetricsOverride', viewport, s);
await send('Page.getLayoutMetrics', {}, s);
const shot = (y, h) => send('Page.captureScreenshot', { format: 'png', fromSurface: true,
  captureBeyondViewport: true, optimizeForSpeed: true, clip: { x: 0, y, width: W, height: h, scale: 1 } }, s);
if (W * H <= 10000000) {
  await shot(0, H);
} else {
  const slab = Math.min(8192, Math.max(256, Math.floor(budget / W)));
  for (let y = 0; y < H; y += slab) await shot(y, slab);
}
await send('Browser.close').catch(() => {});
await exited;
rmSync(profile, { recursive: true, force: true });
