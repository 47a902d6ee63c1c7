// Where a capture beyond the viewport spends its time in the browser: three
// 1440 x 10 captures at y=10000 of the realistic 1440 x 30000 page, traced,
// with the time of each trace event summed by name.
//   node beyond-trace.mjs
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { photos, realisticPage } from './pages.mjs';
const routes = { ...photos(8), '/page': Buffer.from(realisticPage(30000, 8).html) };
const server = createServer((req, res) => { res.end(routes[req.url] ?? ''); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium-headless-shell', headless: true, args: ['--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
await page.goto(`http://127.0.0.1:${server.address().port}/page`, { waitUntil: 'load' });
const c = await page.context().newCDPSession(page);
await c.send('Emulation.setDeviceMetricsOverride', { width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });
const shot = (y, h, beyond = true) => c.send('Page.captureScreenshot', { format: 'png', fromSurface: true, captureBeyondViewport: beyond, optimizeForSpeed: true, clip: { x: 0, y, width: 1440, height: h, scale: 1 } });
await shot(10000, 10);
const events = [];
c.on('Tracing.dataCollected', (e) => events.push(...e.value));
const done = new Promise((r) => c.once('Tracing.tracingComplete', r));
await c.send('Tracing.start', { categories: 'devtools.timeline,blink,cc,viz,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
const t0 = performance.now();
for (let i = 0; i < 3; i++) await shot(10000 + i * 100, 10);
console.log('3 beyond captures', Math.round(performance.now() - t0), 'ms');
await c.send('Tracing.end'); await done;
const sums = new Map();
for (const e of events) if (e.ph === 'X' && e.dur) { const k = e.name; sums.set(k, (sums.get(k) ?? 0) + e.dur / 1000); }
console.log([...sums].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(1).padStart(8)} ms  ${k}`).join('\n'));
await browser.close(); server.close();
