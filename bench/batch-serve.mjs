// The pages of batch.mjs, served on 127.0.0.1 from a thread of their own, so
// that the bench's sampling never holds up an answer. Posts
// { port, pages: [{ path, height, lazy, probes, lazyProbes }] } once it listens.
//
// 40 realistic pages (pages.mjs) from 1000 to 30000 px tall, their heights
// spread evenly on a log scale (as many short pages as tall ones, the way a
// site's pages run), every third with lazy images. Run alone
// (node batch-serve.mjs [count]) it serves them until stopped and prints the
// addresses.
import { createServer } from 'node:http';
import { isMainThread, parentPort, workerData } from 'node:worker_threads';
import { photos, probeImages, realisticPage } from './pages.mjs';

export function batchPages(count) {
  const pages = [];
  for (let i = 0; i < count; i++) {
    // 1000 * 30^(i / (count - 1)), rounded to 10 px; distinct heights give distinct pages.
    const height = Math.round((1000 * 30 ** (i / Math.max(1, count - 1))) / 10) * 10;
    pages.push({ path: `/page${String(i + 1).padStart(2, '0')}`, height, lazy: i % 3 === 1 });
  }
  return pages;
}

const count = isMainThread ? Number(process.argv[2] ?? 40) : workerData.count;
const pages = batchPages(count);
const routes = { ...photos(12), ...probeImages() };
for (const page of pages) {
  const made = realisticPage(page.height, 12, { lazy: page.lazy });
  routes[page.path] = Buffer.from(made.html);
  page.probes = made.probes;
  page.lazyProbes = made.lazyProbes;
}
const server = createServer((req, res) => {
  const body = routes[req.url];
  res.writeHead(body ? 200 : 404, { 'Content-Type': req.url.endsWith('.png') ? 'image/png' : 'text/html' });
  res.end(body ?? 'missing');
});
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  if (isMainThread) {
    for (const page of pages) console.log(`http://127.0.0.1:${port}${page.path}  ${page.height} px${page.lazy ? ', lazy' : ''}`);
  } else {
    parentPort.postMessage({ port, pages });
    parentPort.on('message', () => server.close(() => process.exit(0)));
  }
});
