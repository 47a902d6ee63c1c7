// One full-page screenshot with playwright-core on a given Chromium: the
// peer's side of bench.mjs. Usage: node peer-shot.mjs <chromium> <url> <out.png> <width> <height>
import { chromium } from 'playwright-core';

const [executablePath, url, out, width, height] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath,
  headless: true,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
await page.goto(url, { waitUntil: 'load' });
await page.screenshot({ path: out, fullPage: true });
await browser.close();
