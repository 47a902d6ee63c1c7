// The second slab of the realistic 1440 x 30000 page as the browser encodes
// it, by default and with "optimizeForSpeed", timed over the DevTools
// protocol; both files are kept for bench_slab_costs.
//   node slab-shots.mjs [chromium] [outdir]
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { photos, realisticPage } from './pages.mjs';

const executablePath = process.argv[2] ?? '/usr/bin/chromium-headless-shell';
const outDir = process.argv[3] ?? join(dirname(fileURLToPath(import.meta.url)), 'out');
mkdirSync(outDir, { recursive: true });
const routes = { ...photos(8), '/page': Buffer.from(realisticPage(30000, 8).html) };
const server = createServer((req, res) => { res.end(routes[req.url] ?? ''); });
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/page`;
const browser = await chromium.launch({ executablePath, headless: true, args: ['--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
await page.goto(url, { waitUntil: 'load' });
const client = await page.context().newCDPSession(page);
await client.send('Emulation.setDeviceMetricsOverride', { width: 1440, height: 30000, deviceScaleFactor: 1, mobile: false });
for (const fast of [false, true, false, true]) {
  const t0 = performance.now();
  const { data } = await client.send('Page.captureScreenshot', {
    format: 'png', fromSurface: true, captureBeyondViewport: true, ...(fast ? { optimizeForSpeed: true } : {}),
    clip: { x: 0, y: 2777, width: 1440, height: 2777, scale: 1 },
  });
  const ms = performance.now() - t0;
  const bytes = Buffer.from(data, 'base64');
  writeFileSync(join(outDir, fast ? 'slab_fast.png' : 'slab_default.png'), bytes);
  console.log(`${fast ? 'optimizeForSpeed' : 'default         '}  ${ms.toFixed(0).padStart(5)} ms  ${bytes.length} bytes`);
}
await browser.close();
server.close();
