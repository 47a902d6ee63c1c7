// What the bench scripts read of the processes they run: the tree below a
// process, the kind of each browser process, and the log lines as they come.
import { closeSync, openSync, readFileSync, readSync, readdirSync, watch, writeFileSync } from 'node:fs';

export function processTree(rootPid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* the process ended meanwhile */ }
  }
  const tree = [];
  for (const pid of parent.keys()) {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) {
      if (p === rootPid) { tree.push(pid); break; }
    }
  }
  return tree;
}

export function kindOf(pid) {
  try {
    const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = argv.find((a) => a.startsWith('--type='));
    const util = argv.find((a) => a.startsWith('--utility-sub-type='));
    if (type) return type.slice(7) + (util ? `:${util.split('.').pop()}` : '');
    return argv[0].split('/').pop();
  } catch { return '?'; }
}

export function watchLog(logPath) {
  writeFileSync(logPath, '');
  const lines = [];
  let offset = 0;
  let rest = '';
  const readNew = () => {
    const fd = openSync(logPath, 'r');
    const buf = Buffer.alloc(1 << 16);
    for (let n; (n = readSync(fd, buf, 0, buf.length, offset)) > 0; offset += n) rest += buf.toString('utf8', 0, n);
    closeSync(fd);
    const now = Number(process.hrtime.bigint()) / 1e6;
    const parts = rest.split('\n');
    rest = parts.pop();
    for (const line of parts) lines.push({ t: now, line: line.replace(/\r$/, '') });
  };
  const watcher = watch(logPath, readNew);
  return { lines, stop: () => { readNew(); watcher.close(); } };
}
