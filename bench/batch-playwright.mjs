// The two scripts a user of playwright-core writes to capture a list of pages
// four at a time: batch.mjs runs them beside lumacap's batch.
//
//   node batch-playwright.mjs common|tuned <chromium> <list> <n>
//
// <list> has one page a line: "<url> <out.png>". Both take the pages in the
// list's order, n at a time, each in a new context (a private window) at
// 1440 x 900, wait as a user does for the load event and then for the
// network to be idle (no request for 500 ms), and take a full-page
// screenshot.
//   common: one browser, n pages on it at once.
//   tuned:  n workers, each with a browser of its own.
// A page that fails is named on stderr and the rest go on; the last line on
// stdout is "done <n> failed <m>".
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const [mode, executablePath, listPath, n] = process.argv.slice(2);
const jobs = Number(n ?? 4);
const pages = readFileSync(listPath, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '));
const launch = () => chromium.launch({
  executablePath,
  headless: true,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});

let failed = 0;
let done = 0;
async function shoot(browser, [url, out]) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  try {
    const page = await context.newPage();
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForLoadState('networkidle');
    await page.screenshot({ path: out, fullPage: true });
  } catch (e) {
    ++failed;
    console.error(`${url}: ${String(e.message).split('\n')[0]}`);
  } finally {
    await context.close();
    ++done;
  }
}

const queue = [...pages];
async function worker(browser) {
  for (let next; (next = queue.shift());) await shoot(browser, next);
}

if (mode === 'common') {
  const browser = await launch();
  await Promise.all(Array.from({ length: jobs }, () => worker(browser)));
  await browser.close();
} else if (mode === 'tuned') {
  await Promise.all(Array.from({ length: jobs }, async () => {
    const browser = await launch();
    await worker(browser);
    await browser.close();
  }));
} else {
  console.error('usage: node batch-playwright.mjs common|tuned <chromium> <list> <n>');
  process.exit(2);
}
console.log(`done ${done} failed ${failed}`);
