#!/bin/bash
# The probe table: every way a run is known to be pushed against, run against
# one lumacap build, each row with what held. Rows:
#   stand-in faults  the stand-in browser's answers (no data, bad images, an
#                    oversize message, calls never answered, a browser that
#                    ends or freezes, a helper that leaves the process group);
#   kills            SIGKILL of the browser and of lumacap at each phase;
#   signals          SIGTERM, SIGINT and SIGHUP to lumacap at each phase;
#   at once          16 and 32 runs started together from one folder;
#   soak             SOAK captures in a row;
#   hostile pages    dialogs, a download, pages that navigate away, endless
#                    loads and scripts, a huge page, and the e2e Hostile cases;
#   bad inputs       bad --out paths, control characters, long names, an
#                    unwritable folder, bad option values and addresses;
#   e2e              the e2e Hostile, Killed and OutTarget cases, a row each.
# Every run goes through a small runner that is the child subreaper of the run
# (any process of the run that outlives lumacap becomes its child), and
# "held" means: the expected exit code, within the row's bound, no process of
# the run left (its children, the browser's uid, anything naming its folders),
# no temporary or half file at the target, the browser's profile folder and
# the run's TMPDIR empty, and the row's own checks (log lines, image size and
# pixels).
#
# Usage: tests/load/probe.sh [path/to/lumacap] [SOAK]
#   PROBE_STANDIN    the stand-in browser (default: tests/lumacap_standin_browser
#                    beside lumacap)
#   PROBE_E2E        the e2e test binary whose Killed, Hostile and OutTarget
#                    cases run as rows of their own (default: tests/e2e_tests)
#   PROBE_PNG_CHECK  bench_png_check, for pixel probes (default: bench/ beside
#                    lumacap; build it with --target bench_png_check); without
#                    it only the PNG's size and wholeness are checked
#   PROBE_ROWS       a regular expression: only the groups of rows it matches
#                    (stand-in, kill, signal, at once, soak, hostile, bad input, e2e)
# Not a ctest: it takes minutes (the soak of 500 about a quarter of an hour).
# Everything is served on 127.0.0.1 by a server the script starts. Prints one
# line per row; exits 1 when a row did not hold.
set -u
exe=$(readlink -f "${1:-build/lumacap}")
soak=${2:-500}
build=$(dirname "$exe")
standin=${PROBE_STANDIN:-$build/tests/lumacap_standin_browser}
e2e=${PROBE_E2E:-$build/tests/e2e_tests}
pngcheck=${PROBE_PNG_CHECK:-$build/bench/bench_png_check}
only=${PROBE_ROWS:-.}
[ -x "$exe" ] || { echo "no lumacap at $exe" >&2; exit 2; }
[ -x "$standin" ] || { echo "no stand-in browser at $standin" >&2; exit 2; }
[ -x "$pngcheck" ] || pngcheck=""

work=$(mktemp -d /tmp/lumacap-probe.XXXXXX)
port=$((20000 + RANDOM % 20000))
rofs=""
cleanup() {
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null
    [ -n "$rofs" ] && umount -l "$rofs" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$work/site" "$work/tmp" "$work/homes"
export QT_QPA_PLATFORM=offscreen

# --- the server: files of site/, and /hang (answers nothing for two
# minutes), /download (an attachment), /slow/<ms>/<name> (a file, late).
cat >"$work/server.py" <<'PY'
import http.server, socketserver, sys, time
root, port = sys.argv[1], int(sys.argv[2])
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        path = self.path.split('?')[0]
        if path == '/hang':
            time.sleep(120)
            return
        if path == '/download':
            body = b'x' * 100000
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Disposition', 'attachment; filename="report.bin"')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith('/slow/'):
            _, _, ms, name = path.split('/', 3)
            time.sleep(int(ms) / 1000)
            self.path = '/' + name
        super().do_GET()
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
Server(('127.0.0.1', port), Handler).serve_forever()
PY

# --- the runner: one lumacap run, checked. Prints one line:
#   RESULT <held|failed|missed> ms=<ms> rc=<code> why=<what did not hold>
cat >"$work/run1.py" <<'PY'
import argparse, ctypes, os, re, signal, subprocess, sys, time

ap = argparse.ArgumentParser()
ap.add_argument('--home', required=True)      # lumacap's folder, the run's working folder
ap.add_argument('--out', default='')          # the target to check ('' none)
ap.add_argument('--expect', default='0')      # exit codes allowed: "0", "3,4", "killed"
ap.add_argument('--bound', type=float, default=60)  # seconds, from the start or the signal
ap.add_argument('--at', default='')           # a log text; "tmp" a temporary at the target
ap.add_argument('--send', default='')         # KILL, TERM, INT, HUP
ap.add_argument('--to', default='lumacap')    # lumacap or browser
ap.add_argument('--size', default='')         # WxH of the image at exit 0
ap.add_argument('--probe', action='append', default=[])  # x,y,rrggbb of the image
ap.add_argument('--either', action='append', default=[])  # "WxH x,y,rrggbb...": one of them
ap.add_argument('--log', action='append', default=[])    # texts the run's log holds
ap.add_argument('--nolog', action='append', default=[])  # texts it does not
ap.add_argument('--stdout', default=None)     # a regular expression for all of stdout
ap.add_argument('--stderr', default=None)     # a regular expression searched in stderr
ap.add_argument('--endlog', default='')       # a text the log holds unless the exit is 0
ap.add_argument('--old', default=None)        # what the target held before: kept on a failure
ap.add_argument('--shared-log', action='store_true')  # other runs write the same log
ap.add_argument('--env', action='append', default=[])
ap.add_argument('--then-clean', action='store_true')  # after a kill: the next run cleans up
ap.add_argument('--pngcheck', default='')
ap.add_argument('--tmpdir', required=True)
ap.add_argument('args', nargs=argparse.REMAINDER)
o = ap.parse_args()
args = o.args[1:] if o.args[:1] == ['--'] else o.args

libc = ctypes.CDLL(None, use_errno=True)
libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
me = os.getpid()
logpath = os.path.join(o.home, 'startup.log')
why = []
HZ = os.sysconf('SC_CLK_TCK')

def uptime():
    return float(open('/proc/uptime').read().split()[0])

def stat_of(pid):
    try:
        t = open('/proc/%s/stat' % pid).read()
    except OSError:
        return None
    return t[t.rfind(')') + 2:].split()

def pids():
    return [p for p in os.listdir('/proc') if p.isdigit()]

def cmdline(pid):
    try:
        return open('/proc/%s/cmdline' % pid, 'rb').read().replace(b'\0', b' ').decode('utf-8', 'replace')
    except OSError:
        return ''

def under_other_lumacap(pid):
    # A uid is free again once its run has ended, and another lumacap on the
    # machine may take it at once: a process below another lumacap (or its
    # guard, a fork of it), and not below this runner, is that run's.
    other = False
    for _ in range(64):
        st = stat_of(pid)
        if not st:
            return False
        pid = st[1]
        if pid == str(me):
            return False
        if pid in ('0', '1'):
            return other
        if os.path.basename(cmdline(pid).split(' ')[0]) == 'lumacap':
            other = True
    return False

def uid_of(pid):
    try:
        for line in open('/proc/%s/status' % pid):
            if line.startswith('Uid:'):
                return int(line.split()[1])
    except OSError:
        pass
    return -1

def children(pid):
    return [p for p in pids() if (stat_of(p) or ['', ''])[1] == str(pid)]

def descendants(pid):
    out = []
    for c in children(pid):
        out += [c] + descendants(c)
    return out

def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return

def log_size():
    try:
        return os.path.getsize(logpath)
    except OSError:
        return 0

def run_log(offset):
    try:
        with open(logpath, 'rb') as f:
            f.seek(offset)
            return f.read().decode('utf-8', 'replace')
    except OSError:
        return ''

def temporaries(folder):
    try:
        return [n for n in os.listdir(folder) if '.tmp-' in n or n.startswith('.lumacap')]
    except OSError:
        return []

def folders_to_watch():
    out = set()
    if o.out:
        out.add(os.path.dirname(os.path.abspath(o.out)))
    out.add(os.path.join(o.home, 'shots'))
    out.add(o.home)
    return out

def png_ok(path):
    if o.either:
        whys = []
        for alternative in o.either:
            words = alternative.split()
            o.size, o.probe = words[0], words[1:]
            whys.append(image_ok(path))
            if not whys[-1]:
                return ''
        return ' / '.join(whys)
    return image_ok(path)

def image_ok(path):
    try:
        with open(path, 'rb') as f:
            head = f.read(24)
            f.seek(-12, 2)
            tail = f.read(12)
    except OSError as e:
        return 'no image (%s)' % e.strerror
    if head[:8] != b'\x89PNG\r\n\x1a\n':
        return 'not a PNG'
    if tail[4:8] != b'IEND':
        return 'a PNG without its end (half written)'
    w, h = int.from_bytes(head[16:20], 'big'), int.from_bytes(head[20:24], 'big')
    if o.size and '%dx%d' % (w, h) != o.size:
        return 'image %dx%d, not %s' % (w, h, o.size)
    if o.probe and o.pngcheck:
        r = subprocess.run([o.pngcheck, path, str(w), str(h)] + o.probe,
                           capture_output=True, text=True).stdout
        if 'ok=1' not in r:
            return 'pixels: ' + r.strip()
    return ''

def start():
    env = dict(os.environ)
    env['QT_QPA_PLATFORM'] = 'offscreen'
    env['TMPDIR'] = o.tmpdir
    for kv in o.env:
        k, _, v = kv.partition('=')
        env[k] = v
    so = open(os.path.join(o.tmpdir, '..', 'stdout.%d' % me), 'wb')
    se = open(os.path.join(o.tmpdir, '..', 'stderr.%d' % me), 'wb')
    return subprocess.Popen(['./lumacap'] + args, cwd=o.home, env=env, stdout=so, stderr=se), so.name, se.name

def browser_main(log):
    m = re.search(r'started, pid=(\d+)', log)
    if not m:
        return None
    tree = [m.group(1)] + descendants(m.group(1))
    for p in tree:
        c = cmdline(p)
        if '--type=' not in c and ('--remote-debugging-pipe' in c or 'standin' in c):
            return int(p)
    return int(m.group(1))

def one_run(send):
    offset = log_size()
    for f in folders_to_watch():
        pass
    began = time.monotonic()
    began_up = uptime()
    p, so, se = start()
    sent_at = None
    missed = False
    if o.at:
        deadline = began + 90
        while time.monotonic() < deadline:
            if p.poll() is not None:
                missed = True
                break
            seen = (any(temporaries(f) for f in folders_to_watch()) if o.at == 'tmp'
                    else o.at in run_log(offset))
            if seen:
                target = p.pid if o.to == 'lumacap' else browser_main(run_log(offset))
                if target:
                    os.kill(target, getattr(signal, 'SIG' + send))
                    sent_at = time.monotonic()
                    break
            time.sleep(0.002)
        else:
            missed = True
    t0 = sent_at or began
    try:
        p.wait(timeout=max(1.0, o.bound - (time.monotonic() - t0)) + 0.001)
    except subprocess.TimeoutExpired:
        # Past the bound: ended as a user would, SIGTERM first.
        p.terminate()
        try:
            p.wait(timeout=5)
            why.append('still running after %.1f s: ended by SIGTERM' % o.bound)
        except subprocess.TimeoutExpired:
            why.append('still running after %.1f s, and 5 s after SIGTERM: killed' % o.bound)
            p.kill()
            p.wait()
    ended = time.monotonic()
    rc = p.returncode
    return {'rc': rc, 'ms': int((ended - t0) * 1000), 't0': t0, 'log': run_log(offset), 'missed': missed,
            'stdout': open(so, 'rb').read(), 'stderr': open(se, 'rb').read(),
            'began_up': began_up, 'ended_up': uptime()}

def left_processes(r):
    log = r['log']
    # With a log of its own, what the log names is the run's too: its
    # profile folder and its browser's uid (of a process started during the run).
    own = not o.shared_log
    needles = [o.tmpdir] + (re.findall(r'profile (/tmp/lumacap-browser-\S+)', log) if own else [])
    uids = {int(u) for u in re.findall(r'\(uid (\d+),', log)} if own else set()
    ticks = ((r['began_up'] - 0.5) * HZ, (r['ended_up'] + 0.1) * HZ)
    left = []
    deadline = time.monotonic() + 5
    while True:
        reap()
        left = []
        for p in pids():
            if p == str(me):
                continue
            st = stat_of(p)
            if not st or st[0] == 'Z':
                continue
            c = cmdline(p)
            mine = st[1] == str(me) or any(n in c for n in needles)
            if (not mine and uids and uid_of(p) in uids and ticks[0] <= int(st[19]) <= ticks[1]
                    and not under_other_lumacap(p)):
                mine = True
            if mine:
                left.append('%s %s' % (p, c[:100]))
        if not left or time.monotonic() > deadline:
            # The run ends when the last of its processes has gone.
            r['ms'] = max(r['ms'], int((time.monotonic() - r['t0']) * 1000))
            return left
        time.sleep(0.05)

def check(r, killed_lumacap):
    rc = 'killed' if r['rc'] == -9 else ('signal%d' % -r['rc'] if r['rc'] < 0 else str(r['rc']))
    if rc not in o.expect.split(','):
        why.append('exit %s, not %s' % (rc, o.expect))
    left = left_processes(r)
    if r['ms'] > o.bound * 1000:
        why.append('took %d ms, bound %.0f s' % (r['ms'], o.bound))
    if left:
        why.append('processes left: ' + '; '.join(left[:3]))
        for line in left:
            try:
                os.kill(int(line.split()[0]), signal.SIGKILL)
            except OSError:
                pass
    out = r['stdout'].decode('utf-8', 'replace')
    if o.stdout is not None and not re.fullmatch(o.stdout, out, re.S):
        why.append('stdout %r' % out[-200:])
    if o.stderr is not None and not re.search(o.stderr, r['stderr'].decode('utf-8', 'replace')):
        why.append('stderr %r' % r['stderr'][-200:])
    if rc == '0':
        if o.out:
            bad = png_ok(o.out)
            if bad:
                why.append(bad)
        if '\r' in out or not out.endswith('\n') or not re.search(r'^OK .+$', out, re.M):
            why.append('no "OK <path>" line in LF: %r' % out[-200:])
    else:
        if re.search(r'^OK ', out, re.M):
            why.append('an OK line with exit %s' % rc)
        if o.out and os.path.exists(o.out):
            if o.old is None:
                why.append('a file at the target after exit %s' % rc)
            elif open(o.out, 'rb').read() != o.old.encode():
                why.append('the older file at the target changed after exit %s' % rc)
        if o.endlog and o.endlog not in r['log']:
            why.append('log lacks "%s"' % o.endlog)
    if not killed_lumacap:
        temps = [t for f in folders_to_watch() for t in temporaries(f)]
        if temps:
            why.append('temporaries left: ' + ' '.join(temps))
        for folder in re.findall(r'profile (/tmp/lumacap-browser-\S+)', r['log']):
            if os.path.exists(folder) and not o.shared_log:
                why.append('profile folder left: ' + folder)
        if os.listdir(o.tmpdir):
            why.append('TMPDIR not empty: ' + ' '.join(os.listdir(o.tmpdir)[:5]))
    for text in o.log:
        if text not in r['log']:
            why.append('log lacks "%s"' % text)
    for text in o.nolog:
        if text in r['log']:
            why.append('log has "%s"' % text)

r = one_run(o.send)
if r['missed']:
    print('RESULT missed ms=%d rc=%s why=the run ended before "%s"' % (r['ms'], r['rc'], o.at))
    sys.exit(0)
killed_lumacap = o.send == 'KILL' and o.to == 'lumacap'
check(r, killed_lumacap)
if o.then_clean and not why:
    killed_folders = re.findall(r'profile (/tmp/lumacap-browser-\S+)', r['log'])
    o.at, o.expect, o.log, o.nolog, o.endlog, o.bound = '', '0', [], [], '', 60
    for name in os.listdir(o.tmpdir):
        subprocess.run(['rm', '-rf', os.path.join(o.tmpdir, name)])
    again = one_run('')
    check(again, False)
    for folder in killed_folders:
        if os.path.exists(folder):
            why.append("the next run left the killed run's profile " + folder)
print('RESULT %s ms=%d rc=%s why=%s' % ('failed' if why else 'held', r['ms'], r['rc'], ' | '.join(why)))
PY

# --- the pages
site=$work/site
cat >"$site/small.html" <<'HTML'
<!doctype html><html><body style="margin:0">
<div style="height:1500px;background:#2a9d8f"></div>
<div style="height:1500px;background:#e76f51"></div>
</body></html>
HTML
cat >"$site/tall.html" <<'HTML'
<!doctype html><html><body style="margin:0;background:#264653">
<div style="height:20000px"></div></body></html>
HTML
# A page of noise: its PNG is tens of megabytes, so stitching and writing it
# take long enough to be caught.
cat >"$site/noise.html" <<'HTML'
<!doctype html><html><head><style>html,body{margin:0}canvas{display:block}</style></head>
<body><canvas id=c width=1440 height=9000></canvas><script>
const c = document.getElementById('c').getContext('2d');
const img = c.createImageData(1440, 9000);
let s = 12345;
for (let i = 0; i < img.data.length; i += 4) {
  s = (s * 1103515245 + 12345) >>> 0;
  img.data[i] = s & 255; img.data[i + 1] = (s >> 8) & 255; img.data[i + 2] = (s >> 16) & 255;
  img.data[i + 3] = 255;
}
c.putImageData(img, 0, 0);
</script></body></html>
HTML
# After its load, an image that never comes: the quiet wait runs its 10 s.
cat >"$site/unquiet.html" <<'HTML'
<!doctype html><html><body style="margin:0;background:#2a9d8f">
<div style="height:3000px"></div><script>
onload = () => { const i = new Image(); i.src = '/hang'; i.style.position = 'absolute'; document.body.appendChild(i); };
</script></body></html>
HTML
dialog_page() {
    printf '%s' "<!doctype html><html><body style='margin:0;background:#2a9d8f'><div style='height:3000px'></div><script>$1</script></body></html>" >"$site/$2"
}
dialog_page "alert('hello');" alert.html
dialog_page "confirm('sure?');" confirm.html
dialog_page "prompt('name?');" prompt.html
# It reloads once: a page that reloads after every load keeps navigating (exit 4).
dialog_page "onbeforeunload = e => { e.preventDefault(); return 'stay'; }; onload = () => { if (!sessionStorage.left) { sessionStorage.left = 1; setTimeout(() => location.reload(), 100); } };" beforeunload.html
dialog_page "let asked = 0; onresize = () => { if (asked++ < 2) alert('resized'); };" resize-alert.html
# Tall pages that move elsewhere after their load, during the slabs.
for ms in 300 700 1200; do
    printf '%s' "<!doctype html><html><body style='margin:0;background:#264653'><div style='height:20000px'></div><script>onload = () => setTimeout(() => location.href = '/small.html', $ms);</script></body></html>" >"$site/nav$ms.html"
done
printf '%s' "<!doctype html><html><head><meta http-equiv=refresh content='1;url=/small.html'></head><body style='margin:0;background:#264653'><div style='height:20000px'></div></body></html>" >"$site/refresh.html"
printf '%s' "<!doctype html><html><body style='margin:0;background:#264653'><div style='height:20000px'></div><script>onload = () => setTimeout(() => location.href = '/loop.html?' + Math.random(), 250);</script></body></html>" >"$site/loop.html"
printf '%s' "<!doctype html><html><body style='margin:0'><div style='height:100000px;background:linear-gradient(#2a9d8f,#e76f51)'></div></body></html>" >"$site/huge.html"
printf '%s' "<!doctype html><html><body style='margin:0'><div style='width:20000px;height:3000px;background:#2a9d8f'></div></body></html>" >"$site/wide.html"
printf '%s' "<!doctype html><html><body><script>for (;;) {}</script></body></html>" >"$site/busy-load.html"
printf '%s' "<!doctype html><html><body style='margin:0;background:#2a9d8f'><div style='height:3000px'></div><script>onload = () => setTimeout(() => { for (;;) {} }, 50);</script></body></html>" >"$site/busy-after.html"
printf '%s' "<!doctype html><html><body style='margin:0;background:#2a9d8f'><div style='height:3000px'></div><script>onload = () => { for (let i = 0; i < 50; i++) window.open('/small.html'); };</script></body></html>" >"$site/popups.html"

(cd "$site" && exec python3 "$work/server.py" "$site" "$port" >/dev/null 2>&1) &
server=$!
for _ in $(seq 50); do
    curl -fs "http://127.0.0.1:$port/small.html" >/dev/null 2>&1 && break
    sleep 0.1
done
base="http://127.0.0.1:$port"

# --- rows and their runs
table=$work/table
: >"$table"
row_name="" row_checked="" row_runs=0 row_held=yes row_min="" row_max="" row_why=""
row_begin() { row_name=$1 row_checked=$2 row_runs=0 row_held=yes row_min="" row_max="" row_why=""; }
row_time() {
    local ms=$1
    [ -z "$row_min" ] || [ "$ms" -lt "$row_min" ] && row_min=$ms
    [ -z "$row_max" ] || [ "$ms" -gt "$row_max" ] && row_max=$ms
}
row_end() {
    local range="-"
    [ -n "$row_min" ] && range=$(printf '%.1f-%.1f s' "$(echo "$row_min / 1000" | bc -l)" "$(echo "$row_max / 1000" | bc -l)")
    printf '%s\t%s\t%s\t%s\t%s\n' "$row_name" "$row_runs" "$row_held" "$range" "$row_checked" >>"$table"
    [ -n "$row_why" ] && printf '%s' "$row_why" >>"$work/failures"
    printf '%-34s %4s  %-3s  %-13s %s\n' "$row_name" "$row_runs" "$row_held" "$range" "$row_checked" >&2
}
wanted() { [[ $1 =~ $only ]]; }

# A fresh folder for lumacap (its AppDir), with the binary linked in.
new_home() {
    local h=$work/homes/$1
    mkdir -p "$h"
    ln -f "$exe" "$h/lumacap" 2>/dev/null || cp "$exe" "$h/lumacap"
    echo "$h"
}

# One run of the row: run <case name> <runner options...> -- <lumacap args...>
# A run whose moment passed before it was caught is tried again, up to 5 times.
run() {
    local name=$1
    shift
    local line
    for _ in 1 2 3 4 5; do
        local tmp
        tmp=$(mktemp -d "$work/tmp/run.XXXXXX")/t
        mkdir -p "$tmp"
        line=$(python3 "$work/run1.py" --tmpdir "$tmp" --pngcheck "$pngcheck" "$@" | grep '^RESULT ' | tail -1)
        case $line in "RESULT missed"*) continue ;; esac
        break
    done
    row_runs=$((row_runs + 1))
    local ms=${line#*ms=}
    ms=${ms%% *}
    [[ $ms =~ ^[0-9]+$ ]] && row_time "$ms"
    case $line in
    "RESULT held"*) ;;
    *)
        row_held=no
        row_why+="$row_name / $name: ${line#RESULT }"$'\n'
        ;;
    esac
    LAST_RESULT=$line
}

# The stand-in browser's script, and the environment that starts it.
standin_script() { printf 'content %s\ncolour #2a9d8f\ncapture %s\n%b' "$2" "$3" "${4:-}" >"$1/standin.txt"; }
# The stand-in reads and writes the run's folder, root's alone: as root it keeps root's rights.
standin_env() {
    SENV=(--env "LUMACAP_BROWSER=$standin" --env "LUMACAP_STANDIN_SCRIPT=$1/standin.txt"
        --env LUMACAP_BROWSER_USER=root)
}

# === stand-in faults
if wanted "stand-in"; then
    row_begin "stand-in: data-less answers" "exit 4 after 3 grace windows, \"giving up after 3 attempts\", no file"
    for a in empty nodata error; do
        h=$(new_home "si-$a")
        standin_script "$h" "1440 2000" "$a"
        standin_env "$h"
        run "$a" --home "$h" --out "$h/out.png" --expect 4 --bound 30 "${SENV[@]}" \
            --log "OnCaptureErrMsg: giving up after 3 attempts" \
            -- --shot http://page.test/ --out "$h/out.png" --wait 0
    done
    row_end

    row_begin "stand-in: bad images" "broken: exit 4, no file; wrong size or one bad slab: retried, exit 0, whole image"
    h=$(new_home si-images)
    for c in "broken|1440 2000|broken|4|" "small|1440 2000|small png|0|1440x2000" \
        "bad-slab|1440 12000|png broken png|0|1440x12000" "every-slab|1440 12000|broken|4|"; do
        IFS='|' read -r n page caps code size <<<"$c"
        standin_script "$h" "$page" "$caps"
        standin_env "$h"
        rm -f "$h/out.png"
        run "$n" --home "$h" --out "$h/out.png" --expect "$code" --bound 30 ${size:+--size $size} \
            ${size:+--probe 720,1000,2a9d8f} "${SENV[@]}" \
            -- --shot http://page.test/ --out "$h/out.png" --wait 0
    done
    row_end

    row_begin "stand-in: the browser ends" "browser exits at the shot, a slab, its first answer, the measurement: 3 before the load, 4 after, in <10 s"
    h=$(new_home si-ends)
    for c in "shot|1440 2000|exit||4" "third-slab|1440 20000|png png exit||4" \
        "first-answer|1440 2000|png|answer Browser.getVersion reply-exit\n|3" \
        "measurement|1440 2000|png|answer Page.getLayoutMetrics exit\n|4"; do
        IFS='|' read -r n page caps more code <<<"$c"
        standin_script "$h" "$page" "$caps" "$more"
        standin_env "$h"
        run "$n" --home "$h" --out "$h/out.png" --expect "$code" --bound 10 "${SENV[@]}" \
            --log "browser process ended" -- --shot http://page.test/ --out "$h/out.png" --wait 0
    done
    row_end

    row_begin "stand-in: oversize message" "a 600 MiB reply: exit 4, \"passed the cap of 512 MiB\", in <20 s"
    h=$(new_home si-huge)
    standin_script "$h" "1440 2000" huge
    standin_env "$h"
    run huge --home "$h" --out "$h/out.png" --expect 4 --bound 20 "${SENV[@]}" \
        --log "passed the cap of 512 MiB" -- --shot http://page.test/ --out "$h/out.png" --wait 0
    row_end

    row_begin "stand-in: unanswered calls" "call bound 1500 ms: exit 4 naming the call, in <15 s"
    h=$(new_home si-hang)
    for c in "shot-silent|1440 2000|silent||Page.captureScreenshot" \
        "slab-silent|1440 20000|png png silent||Page.captureScreenshot" \
        "slab-wrongid|1440 12000|png wrongid||Page.captureScreenshot" \
        "shot-frozen|1440 2000|freeze||Page.captureScreenshot" \
        "metrics-silent|1440 2000|png|answer Page.getLayoutMetrics silent\n|Page.getLayoutMetrics" \
        "metrics-wrongid|1440 2000|png|answer Page.getLayoutMetrics wrongid\n|Page.getLayoutMetrics" \
        "measure-frozen|1440 2000|png|answer Page.getLayoutMetrics freeze\n|Page.getLayoutMetrics" \
        "layout-wrongid|1440 2000|png|answer Emulation.setDeviceMetricsOverride wrongid\n|Emulation.setDeviceMetricsOverride" \
        "script-silent|1440 2000|png|answer Runtime.evaluate silent\n|Runtime.evaluate"; do
        IFS='|' read -r n page caps more call <<<"$c"
        standin_script "$h" "$page" "$caps" "$more"
        standin_env "$h"
        run "$n" --home "$h" --out "$h/out.png" --expect 4 --bound 15 "${SENV[@]}" \
            --env LUMACAP_CALL_BOUND_MS=1500 --log "DevTools: no answer to $call (id=" \
            -- --shot http://page.test/ --out "$h/out.png" --wait 0
    done
    row_end

    row_begin "stand-in: setsid helper" "a helper that left the group and ignores SIGTERM is gone after exit 0, exit 4, kill -9"
    h=$(new_home si-helper)
    for c in "ok|png|0||" "ends|exit|4||" "killed|silent|killed|Page.captureScreenshot|KILL"; do
        IFS='|' read -r n caps code at sig <<<"$c"
        standin_script "$h" "1440 2000" "$caps" "helper $h/helper.pid\n"
        standin_env "$h"
        rm -f "$h/out.png" "$h/cef_debug.log"
        run "$n" --home "$h" --out "$h/out.png" --expect "$code" --bound 30 "${SENV[@]}" \
            ${at:+--at "SendCaptureScreenshot:" --send "$sig"} \
            -- --shot http://page.test/ --out "$h/out.png" --wait 0
        hp=$(cat "$h/helper.pid" 2>/dev/null)
        if [ -n "$hp" ] && [ -d "/proc/$hp" ] && ! grep -q '^[^)]*) Z' "/proc/$hp/stat" 2>/dev/null; then
            row_held=no
            row_why+="stand-in: setsid helper / $n: helper $hp outlived the run"$'\n'
            kill -9 "$hp" 2>/dev/null
        fi
    done
    row_end
fi

# === kills
if wanted "kill"; then
    row_begin "kill -9 of the browser" "at the load (3), the settle wait, the quiet wait, the first slab, between slabs (4): at once (<5 s), no file"
    h=$(new_home kill-browser)
    for c in "load|/hang|ChromiumAfterCreated|3|0" \
        "settle wait|/small.html|DevTools: Emulation.setDeviceMetricsOverride (viewport) done|4|5000" \
        "quiet wait|/unquiet.html|WaitForQuiet: waiting up to|4|0" \
        "first slab|/tall.html|SendChunk: index=1/|4|0" \
        "between slabs|/tall.html|DevTools: chunk 1/|4|0"; do
        IFS='|' read -r n path at code wait <<<"$c"
        rm -f "$h/out.png"
        run "$n" --home "$h" --out "$h/out.png" --expect "$code" --bound 5 --at "$at" --send KILL \
            --to browser --log "browser process ended" \
            -- --shot "$base$path" --out "$h/out.png" --wait "$wait"
    done
    row_end

    row_begin "kill -9 of lumacap" "at the start, load, settle, slabs, stitch, write: no process left, no file at the target, the next run exit 0 and leaves no temporary or profile"
    h=$(new_home kill-lumacap)
    for c in "start|/small.html|[2] StartMainProcess() ...|0" "load|/hang|ChromiumAfterCreated|0" \
        "settle wait|/small.html|DevTools: Emulation.setDeviceMetricsOverride (viewport) done|5000" \
        "first slab|/tall.html|SendChunk: index=1/|0" "between slabs|/tall.html|DevTools: chunk 1/|0" \
        "stitch|/noise.html|mem[before stitch]|0" "write|/noise.html|tmp|0"; do
        IFS='|' read -r n path at wait <<<"$c"
        rm -f "$h/out.png"
        url=$base$path
        [ "$path" = /hang ] && url=$base/small.html # the next run must load
        if [ "$path" = /hang ]; then
            run "$n" --home "$h" --out "$h/out.png" --expect killed --bound 5 --at "$at" --send KILL \
                -- --shot "$base/hang" --out "$h/out.png" --wait 0
        else
            run "$n" --home "$h" --out "$h/out.png" --expect killed --bound 5 --at "$at" --send KILL \
                --then-clean -- --shot "$url" --out "$h/out.png" --wait "$wait"
        fi
    done
    # Killed while its temporary is written: an older file at the target stays whole.
    printf 'an older file' >"$h/old.png"
    run "write over an older file" --home "$h" --out "$h/old.png" --old "an older file" --expect killed \
        --bound 5 --at tmp --send KILL --then-clean -- --shot "$base/noise.html" --out "$h/old.png" --wait 0
    row_end
fi

# === signals
if wanted "signal"; then
    for sig in TERM INT HUP; do
        n=$(kill -l "$sig")
        row_begin "SIG$sig to lumacap" "exit $((128 + n)) within 5 s at the start, load, settle, quiet wait, slabs, stitch (or 0 with the whole image there); no browser, file or temporary left"
        h=$(new_home "sig-$sig")
        for c in "start|/small.html|[2] StartMainProcess() ...|0" "load|/hang|ChromiumAfterCreated|0" \
            "settle wait|/small.html|DevTools: Emulation.setDeviceMetricsOverride (viewport) done|5000" \
            "quiet wait|/unquiet.html|WaitForQuiet: waiting up to|0" \
            "first slab|/tall.html|SendChunk: index=1/|0" "between slabs|/tall.html|DevTools: chunk 1/|0" \
            "stitch|/noise.html|mem[before stitch]|0"; do
            IFS='|' read -r ph path at wait <<<"$c"
            rm -f "$h/out.png"
            expect=$((128 + n))
            # Once stitching, the result may be written before the signal is seen.
            [ "$ph" = stitch ] && expect="$expect,0"
            run "$ph" --home "$h" --out "$h/out.png" --expect "$expect" --bound 5 --at "$at" \
                --send "$sig" --endlog "automated run ended by SIG$sig, exit code $((128 + n))" \
                -- --shot "$base$path" --out "$h/out.png" --wait "$wait"
        done
        row_end
    done
fi

# === many at once, from one folder
at_once() {
    local count=$1
    row_begin "$count runs at once" "all exit 0 with a 1440x3000 image, all alike; each run its own processes, temporaries and image"
    local h
    h=$(new_home "parallel-$count")
    mkdir -p "$h/out"
    local i pids=()
    for i in $(seq "$count"); do
        (run "p$i" --home "$h" --shared-log --out "$h/out/p$i.png" --expect 0 --bound 120 --size 1440x3000 \
            --probe 720,10,2a9d8f --probe 720,2990,e76f51 \
            -- --shot "$base/small.html" --out "$h/out/p$i.png" --wait 0
        printf '%s\n' "$LAST_RESULT" >"$h/out/p$i.result") &
        pids+=($!)
    done
    wait "${pids[@]}"
    local first="" sum line ms
    for i in $(seq "$count"); do
        row_runs=$((row_runs + 1))
        line=$(cat "$h/out/p$i.result" 2>/dev/null)
        ms=${line#*ms=}
        ms=${ms%% *}
        [[ $ms =~ ^[0-9]+$ ]] && row_time "$ms"
        case $line in "RESULT held"*) ;; *)
            row_held=no
            row_why+="$count at once / p$i: ${line#RESULT }"$'\n'
            ;;
        esac
        sum=$(md5sum <"$h/out/p$i.png" 2>/dev/null | cut -c1-32)
        first=${first:-$sum}
        [ "$sum" = "$first" ] || {
            row_held=no
            row_why+="$count at once / p$i: its image differs from p1's"$'\n'
        }
    done
    # The runs share one log: the browser profiles it names are all gone.
    local folder
    for folder in $(grep -o 'profile /tmp/lumacap-browser-[^ ]*' "$h/startup.log" | cut -d' ' -f2); do
        [ -e "$folder" ] && {
            row_held=no
            row_why+="$count at once: profile folder left: $folder"$'\n'
        }
    done
    row_end
}
wanted "at once" && { at_once 16; at_once 32; }

# === soak
if wanted "soak"; then
    row_begin "soak of $soak" "each run exit 0, 1440x3000 and all the checks of one run; then the folder grew <512 KB beside images and logs"
    h=$(new_home soak)
    du_home() { du -sk --exclude='*.png' --exclude='*.log' --exclude='*.log.*' "$h" | cut -f1; }
    (cd "$h" && TMPDIR=$work/tmp timeout 60 ./lumacap --shot "$base/small.html" --out "$h/warm.png" --wait 0 >/dev/null 2>&1)
    before=$(du_home)
    for i in $(seq "$soak"); do
        run "s$i" --home "$h" --out "$h/s.png" --expect 0 --bound 60 --size 1440x3000 \
            -- --shot "$base/small.html" --out "$h/s.png" --wait 0
    done
    after=$(du_home)
    logs=$(du -sk "$h"/*.log* 2>/dev/null | awk '{s+=$1} END {print s+0}')
    [ $((after - before)) -le 512 ] || {
        row_held=no
        row_why+="soak: the folder grew from $before KB to $after KB"$'\n'
    }
    row_checked+=" ($before KB -> $after KB, logs $logs KB)"
    row_end
fi

# === hostile pages
if wanted "hostile"; then
    row_begin "hostile: dialogs" "alert, confirm, prompt, beforeunload, alert on resize: exit 0 in <10 s, NOTE line, whole image"
    h=$(new_home dialogs)
    for p in alert confirm prompt beforeunload resize-alert; do
        rm -f "$h/out.png"
        note="NOTE: the page opened .*"
        # Without a gesture on the page the browser opens no beforeunload dialog.
        [ "$p" = beforeunload ] && note="(NOTE: .*)?"
        run "$p" --home "$h" --out "$h/out.png" --expect 0 --bound 10 --size 800x3000 \
            --stdout "${note}OK $h/out.png\n" \
            -- --shot "$base/$p.html" --out "$h/out.png" --wait 0 --width 800
    done
    row_end

    row_begin "hostile: download, popups" "a download address: exit 3 in <5 s; 50 window.open on load: exit 0 in <15 s"
    h=$(new_home download)
    run download --home "$h" --out "$h/out.png" --expect 3 --bound 5 --log "ERR_ABORTED" \
        -- --shot "$base/download" --out "$h/out.png" --wait 0
    run popups --home "$h" --out "$h/out.png" --expect 0 --bound 15 --size 1440x3000 \
        -- --shot "$base/popups.html" --out "$h/out.png" --wait 0
    row_end

    row_begin "hostile: navigates away" "a 20000 px page that leaves 0.3/0.7/1.2 s after its load or by a 1 s refresh: exit 0 with one page whole (the new 1440x3000 or the old 1440x20000) in <15 s; one that keeps navigating: exit 4 in <15 s"
    h=$(new_home navigate)
    for p in nav300 nav700 nav1200 refresh; do
        rm -f "$h/out.png"
        run "$p" --home "$h" --out "$h/out.png" --expect 0 --bound 15 \
            --either "1440x3000 720,10,2a9d8f 720,2990,e76f51" \
            --either "1440x20000 720,10,264653 720,10000,264653 720,19990,264653" \
            -- --shot "$base/$p.html" --out "$h/out.png" --wait 0
    done
    rm -f "$h/out.png"
    run loop --home "$h" --out "$h/out.png" --expect 4 --bound 15 --log "the page kept navigating" \
        -- --shot "$base/loop.html" --out "$h/out.png" --wait 0
    row_end

    row_begin "hostile: endless loads" "a document never answered: exit 3 at --timeout 5 (<8 s); an image never answered: exit 0 after the 10 s quiet wait (<20 s); a script loop during the load: 3 (<8 s); after it: 4 at the call bound 3 s (<15 s)"
    h=$(new_home endless)
    run document --home "$h" --out "$h/out.png" --expect 3 --bound 8 \
        -- --shot "$base/hang" --out "$h/out.png" --wait 0 --timeout 5
    run image --home "$h" --out "$h/out.png" --expect 0 --bound 20 --size 1440x3000 \
        --log "WaitForQuiet: not quiet after" -- --shot "$base/unquiet.html" --out "$h/out.png" --wait 0
    rm -f "$h/out.png"
    run "busy load" --home "$h" --out "$h/out.png" --expect 3 --bound 8 \
        -- --shot "$base/busy-load.html" --out "$h/out.png" --wait 0 --timeout 5
    run "busy after" --home "$h" --out "$h/out.png" --expect 4 --bound 15 --env LUMACAP_CALL_BOUND_MS=3000 \
        -- --shot "$base/busy-after.html" --out "$h/out.png" --wait 0
    row_end

    row_begin "hostile: huge pages" "1440x100000: exit 0, cut to 1440x30000; 20000 px wide: exit 0, cut to 15625 px; each with its NOTE"
    h=$(new_home huge)
    run tall --home "$h" --out "$h/out.png" --expect 0 --bound 60 --size 1440x30000 --stdout "NOTE: .*OK $h/out.png\n" \
        -- --shot "$base/huge.html" --out "$h/out.png" --wait 0
    rm -f "$h/out.png"
    run wide --home "$h" --out "$h/out.png" --expect 0 --bound 60 --size 15625x3000 --stdout "NOTE: .*OK $h/out.png\n" \
        -- --shot "$base/wide.html" --out "$h/out.png" --wait 0
    row_end

fi

# === the e2e cases of these kinds, each filter a row, timed whole
if wanted "e2e" && [ -x "$e2e" ]; then
    for filter in 'Hostile.*' 'Killed.*' 'OutTarget.*'; do
        row_begin "e2e $filter" "every case of the gtest filter passes (time: the whole filter)"
        start=$(date +%s%N)
        TMPDIR=$work/tmp "$e2e" --gtest_filter="$filter" >"$work/e2e.txt" 2>&1
        rc=$?
        row_runs=$(grep -cE '^\[ +(OK|FAILED) +\] .* \([0-9]+ ms\)$' "$work/e2e.txt")
        row_time $((($(date +%s%N) - start) / 1000000))
        [ $rc = 0 ] || {
            row_held=no
            row_why+="e2e $filter: $(grep -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$work/e2e.txt" | tr '\n' ' ')"$'\n'
        }
        row_end
    done
fi

# === bad inputs
if wanted "bad input"; then
    row_begin "bad input: --out paths" "a folder, a missing folder, a FIFO, a 256-byte name: exit 4 naming the reason, no file; a 255-byte name: exit 0"
    h=$(new_home badpaths)
    mkdir -p "$h/a-folder"
    mkfifo "$h/fifo.png"
    for c in "folder|$h/a-folder|4|Is a directory" "missing folder|$h/no-such/x.png|4|No such file or directory" \
        "fifo|$h/fifo.png|4|Not a regular file" "256 bytes|$h/$(printf 'n%.0s' $(seq 252)).png|4|File name too long" \
        "255 bytes|$h/$(printf 'n%.0s' $(seq 251)).png|0|"; do
        IFS='|' read -r n out code reason <<<"$c"
        run "$n" --home "$h" --out "$([ "$code" = 0 ] && echo "$out")" --expect "$code" --bound 30 \
            ${reason:+--log "failed: $reason"} -- --shot "$base/small.html" --out "$out" --wait 0
    done
    rm -f "$h"/nnnn*.png
    row_end

    row_begin "bad input: unwritable folder" "a read-only mount: exit 4 \"Read-only file system\", nothing written"
    h=$(new_home unwritable)
    mkdir -p "$h/ro"
    if mount -t tmpfs -o ro,size=64k tmpfs "$h/ro" 2>/dev/null; then
        rofs=$h/ro
        run "read-only" --home "$h" --out "$h/ro/x.png" --expect 4 --bound 30 \
            --log "failed: Read-only file system" -- --shot "$base/small.html" --out "$h/ro/x.png" --wait 0
        umount -l "$h/ro" && rofs=""
    else
        chmod 0500 "$h/ro"
        run "mode 0500" --home "$h" --out "$h/ro/x.png" --expect 4 --bound 30 \
            -- --shot "$base/small.html" --out "$h/ro/x.png" --wait 0
        row_checked+=" (no mount allowed: a folder of mode 0500)"
    fi
    row_end

    row_begin "bad input: control characters" "--out with LF, CR, TAB, ESC, DEL: exit 2 in <2 s, one stderr line, no browser, nothing written"
    h=$(new_home control)
    for c in 'LF|\n' 'CR|\r' 'TAB|\t' 'ESC|\033' 'DEL|\177'; do
        IFS='|' read -r n ch <<<"$c"
        out=$(printf "$h/a${ch}OK x.png")
        run "$n" --home "$h" --out "$out" --expect 2 --bound 2 --stdout "" \
            --stderr "^lumacap: --out: the file name holds a control character[^\n]*\n$" \
            --nolog "StartMainProcess" -- --shot "$base/small.html" --out "$out" --wait 0
    done
    row_end

    row_begin "bad input: option values" "unknown option, missing or bad values, removed --scale, stray addresses, a bad selector, script or header: exit 2 in <2 s, a line on stderr, no browser"
    h=$(new_home options)
    for c in "unknown|--bogus" "no address|--shot" "width abc|--shot $base/small.html --width abc" \
        "width missing|--shot $base/small.html --width" "scale|--shot $base/small.html --scale 2" \
        "address without --shot|$base/small.html --out a.png" "two addresses|a.org b.org" \
        "wait missing|--shot $base/small.html --wait" "bad selector|--shot $base/small.html --hide (((" \
        "missing script|--shot $base/small.html --script $h/none.js" \
        "bad header|--shot $base/small.html --header nocolon"; do
        IFS='|' read -r n argv <<<"$c"
        # shellcheck disable=SC2086
        run "$n" --home "$h" --expect 2 --bound 2 --stdout "" --stderr "^lumacap: " --nolog "StartMainProcess" \
            -- $argv
    done
    row_end

    row_begin "bad input: addresses" "a closed port, an unknown scheme, javascript:, a missing file: exit 3 in <5 s, no file; a data: address exit 0"
    h=$(new_home addresses)
    closed=$((port + 1))
    for c in "closed port|http://127.0.0.1:$closed/" "unknown scheme|gopher://127.0.0.1/" \
        "javascript|javascript:alert(1)" "missing file|file://$h/no-such.html" "data url|data:text/html,<p>x"; do
        IFS='|' read -r n url <<<"$c"
        code=3
        [ "$n" = "data url" ] && code=0
        rm -f "$h/out.png"
        run "$n" --home "$h" --out "$h/out.png" --expect "$code" --bound 5 \
            -- --shot "$url" --out "$h/out.png" --wait 0
    done
    row_end
fi

echo
printf '%s\t%s\t%s\t%s\t%s\n' row runs held "time" "what was checked" | cat - "$table" | column -t -s $'\t'
echo
if [ -s "$work/failures" ]; then
    echo "Did not hold:"
    cat "$work/failures"
    exit 1
fi
echo "Every row held."
