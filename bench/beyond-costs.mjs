// What one capture beyond the viewport costs in the browser, against one
// inside it, and what the slab height does to a whole 1440 x 30000 page:
// each Page.captureScreenshot timed over the DevTools protocol, with the
// viewport at 1440 x 900 as it is while slabs are taken.
//   node beyond-costs.mjs [real|bands] [chromium]
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { bandsPage, photos, realisticPage } from './pages.mjs';

const which = process.argv[2] ?? 'real';
const executablePath = process.argv[3] ?? '/usr/bin/chromium-headless-shell';
const html = (which === 'real' ? realisticPage(30000, 8) : bandsPage(30000)).html;
const routes = { ...photos(8), '/page': Buffer.from(html) };
const server = createServer((req, res) => { res.end(routes[req.url] ?? ''); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
await page.goto(`http://127.0.0.1:${server.address().port}/page`, { waitUntil: 'load' });
const c = await page.context().newCDPSession(page);
await c.send('Emulation.setDeviceMetricsOverride', { width: 1440, height: 900, deviceScaleFactor: 1, mobile: false });

const shot = async (beyond, y, h) => {
  const t0 = performance.now();
  await c.send('Page.captureScreenshot', {
    format: 'png', fromSurface: true, captureBeyondViewport: beyond, optimizeForSpeed: true,
    clip: { x: 0, y, width: 1440, height: h, scale: 1 },
  });
  return performance.now() - t0;
};
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [name, beyond, y, h] of [
  ['inside, 1440 x 10', false, 0, 10], ['inside, 1440 x 900', false, 0, 900],
  ['beyond, 1440 x 10 at y=10000', true, 10000, 10], ['beyond, 1440 x 900 at y=10000', true, 10000, 900],
  ['beyond, 1440 x 2777 at y=10000', true, 10000, 2777],
]) {
  const xs = [];
  for (let i = 0; i < 7; i++) xs.push(await shot(beyond, y, h));
  console.log(`${which} ${name.padEnd(32)} median ${median(xs).toFixed(0).padStart(4)} ms of 7`);
}
for (const slab of [1000, 2777, 5554]) {
  const t0 = performance.now();
  for (let y = 0; y < 30000; y += slab) await shot(true, y, Math.min(slab, 30000 - y));
  console.log(`${which} whole page in slabs of ${String(slab).padStart(4)} rows: ${Math.ceil(30000 / slab)} captures, ${(performance.now() - t0).toFixed(0)} ms`);
}
await browser.close();
server.close();
