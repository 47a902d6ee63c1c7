// What each page option costs in time on a realistic page: the real
// lumacap binary on a 1440 x 6000 page of text, tables and photos with a
// cookie banner and a chat bubble over it, each option's runs alternating
// with the plain run's in one go, medians and their ratio to the plain run.
//   node shaping-costs.mjs [runs]   (after cmake --build build --target lumacap)
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { photos, realisticPage } from './pages.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const lumacap = process.env.LUMACAP ?? join(here, '..', 'build', 'lumacap');
const runs = Number(process.argv[2] ?? 5);

const overlay = '<div id="cookie-banner" style="position:fixed;left:0;right:0;bottom:0;' +
  'height:120px;background:#223;color:#fff;font:20px sans-serif;padding:20px">We use cookies' +
  '</div><div class="chat-bubble" style="position:fixed;right:24px;bottom:150px;width:64px;' +
  'height:64px;border-radius:32px;background:#0a6;animation:pulse 1s infinite alternate"></div>' +
  '<style>@keyframes pulse{to{transform:scale(1.2)}}</style>';
const html = realisticPage(6000, 8).html.replace('</body>', overlay + '</body>');
const routes = { ...photos(8), '/page': Buffer.from(html) };
const server = createServer((req, res) => {
  const body = routes[req.url.split('?')[0]];
  res.statusCode = body ? 200 : 404;
  res.end(body ?? '');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/page`;

const home = mkdtempSync(join(tmpdir(), 'lumacap-shaping-bench-'));
copyFileSync(lumacap, join(home, 'lumacap'));
writeFileSync(join(home, 'noop.js'), 'document.title;\n');
writeFileSync(join(home, 'style.css'), 'body { font-size: 101%; }\n');

const rows = [
  ['plain', []],
  ['--hide x2', ['--hide', '#cookie-banner', '--hide', '.chat-bubble']],
  ['--remove x2', ['--remove', '#cookie-banner', '--remove', '.chat-bubble']],
  ['--selector section', ['--selector', 'section:nth-of-type(3)']],
  ['--wait-for table', ['--wait-for', 'table']],
  ['--wait-for js:', ['--wait-for', 'js:document.readyState === "complete"']],
  ['--script', ['--script', join(home, 'noop.js')]],
  ['--style', ['--style', join(home, 'style.css')]],
  ['--cookie', ['--cookie', 'SID=abc']],
  ['--header', ['--header', 'X-Token: abc']],
  ['--user-agent', ['--user-agent', 'bench/1.0']],
  ['--color-scheme dark', ['--color-scheme', 'dark']],
  ['--no-animations', ['--no-animations']],
  ['--out -', ['--out', '-']],
];

// Run asynchronously: the page's server lives in this process.
const once = (args) => new Promise((resolve, reject) => {
  const out = args.includes('-') ? [] : ['--out', join(home, 'out.png')];
  const t0 = performance.now();
  const p = spawn(join(home, 'lumacap'), ['--shot', url, '--wait', '0', ...out, ...args],
    { cwd: home, env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
  let stderr = '';
  p.stdout.resume();
  p.stderr.on('data', (d) => { stderr += d; });
  p.on('close', (code) => code === 0 ? resolve(performance.now() - t0)
    : reject(new Error(`${args.join(' ')}: exit ${code}: ${stderr}`)));
});
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

await once([]); // the browser's files in the page cache
const times = Object.fromEntries(rows.map(([name]) => [name, []]));
for (let i = 0; i < runs; i++)
  for (const [name, args] of rows) times[name].push(await once(args));
const base = median(times.plain);
for (const [name] of rows) {
  const m = median(times[name]);
  console.log(`${name.padEnd(20)} median ${m.toFixed(0).padStart(5)} ms of ${runs}` +
    `  x${(m / base).toFixed(2)} of plain`);
}
server.close();
rmSync(home, { recursive: true, force: true });
