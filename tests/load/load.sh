#!/bin/bash
# Load runs with the real browser against a page served on 127.0.0.1:
#   parallel: PARALLEL automated runs started at once from one folder, each
#             checked for its exit code and an image of the page's size, all
#             images the same;
#   soak:     SOAK captures in a row, then no browser process, temporary file
#             or profile left behind and no disk growth beyond images and logs.
# Usage: tests/load/load.sh [path/to/lumacap] [PARALLEL] [SOAK]
# Not a ctest: it takes minutes. Prints one FIGURE line per result; exits 1
# on any failure.
set -u
exe=$(readlink -f "${1:-build/lumacap}")
parallel=${2:-16}
soak=${3:-200}
[ -x "$exe" ] || { echo "no lumacap at $exe" >&2; exit 2; }

work=$(mktemp -d /tmp/lumacap-load.XXXXXX)
port=$((20000 + RANDOM % 20000))
fail=0
cleanup() {
    [ -n "${server:-}" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/site" "$work/out" "$work/tmp"
# The runs' temporary files (the browser's too) go to a folder of their own,
# so that what is left there is theirs alone.
export TMPDIR="$work/tmp"
cp "$exe" "$work/app/lumacap"
cat > "$work/site/page.html" <<'HTML'
<!doctype html><html><body style="margin:0">
<div style="height:1500px;background:#2a9d8f"></div>
<div style="height:1500px;background:#e76f51"></div>
</body></html>
HTML
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
for _ in $(seq 50); do
    curl -fs "http://127.0.0.1:$port/page.html" >/dev/null 2>&1 && break
    sleep 0.1
done
url="http://127.0.0.1:$port/page.html"
export QT_QPA_PLATFORM=offscreen

# The width and height a PNG's header gives.
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "none")' "$1"; }
# Processes whose command line names this run's folder (browsers included).
left_processes() { pgrep -f "$work/app" | grep -vx "$$" | wc -l; }
tmp_entries() { find "$TMPDIR" -mindepth 1 -maxdepth 1 2>/dev/null | sort; }

# --- parallel
start=$(date +%s.%N)
pids=()
for i in $(seq "$parallel"); do
    (cd "$work/app" && timeout 120 ./lumacap --shot "$url" --out "$work/out/p$i.png" --wait 0 \
        >"$work/out/p$i.stdout" 2>&1; echo $? >"$work/out/p$i.rc") &
    pids+=($!)
done
wait "${pids[@]}"
took=$(echo "$(date +%s.%N) - $start" | bc)
ok=0
first=""
for i in $(seq "$parallel"); do
    rc=$(cat "$work/out/p$i.rc")
    size=$(png_size "$work/out/p$i.png" 2>/dev/null)
    sum=$(md5sum <"$work/out/p$i.png" 2>/dev/null | cut -c1-32)
    first=${first:-$sum}
    if [ "$rc" = 0 ] && [ "$size" = "1440x3000" ] && [ "$sum" = "$first" ]; then
        ok=$((ok + 1))
    else
        echo "parallel run $i: exit $rc, image $size" >&2
        fail=1
    fi
done
echo "FIGURE parallel: $ok of $parallel runs exit 0 with a 1440x3000 image, all alike, in ${took} s"

# --- soak
sleep 1
before_tmp=$(tmp_entries)
du_app() { du -sk --exclude='*.png' --exclude='*.log' --exclude='*.log.*' "$work/app" | cut -f1; }
(cd "$work/app" && timeout 120 ./lumacap --shot "$url" --out "$work/out/warm.png" --wait 0 >/dev/null 2>&1)
base_du=$(du_app)
start=$(date +%s.%N)
ok=0
for i in $(seq "$soak"); do
    if (cd "$work/app" && timeout 120 ./lumacap --shot "$url" --out "$work/out/s.png" --wait 0 >/dev/null 2>&1) \
        && [ "$(png_size "$work/out/s.png")" = "1440x3000" ]; then
        ok=$((ok + 1))
    else
        echo "soak run $i failed" >&2
        fail=1
    fi
done
took=$(echo "$(date +%s.%N) - $start" | bc)
sleep 1
after_du=$(du_app)
procs=$(left_processes)
new_tmp=$(comm -13 <(echo "$before_tmp") <(tmp_entries) | wc -l)
strays=$(find "$work/app" "$work/out" -name '*.tmp*' -o -name '.*lumacap*' | wc -l)
logs=$(du -sk "$work/app"/*.log* 2>/dev/null | awk '{s+=$1} END {print s+0}')
echo "FIGURE soak: $ok of $soak runs exit 0 in ${took} s; processes left $procs; new entries in TMPDIR $new_tmp; stray temporary files $strays; folder without images and logs ${base_du} KB -> ${after_du} KB; logs ${logs} KB"
[ "$procs" = 0 ] && [ "$new_tmp" = 0 ] && [ "$strays" = 0 ] || fail=1
# The browser's profile and cache may settle by a few KB; more is growth.
[ $((after_du - base_du)) -le 512 ] || { echo "the folder grew by $((after_du - base_du)) KB" >&2; fail=1; }
exit $fail
