#!/usr/bin/env bash
# The files `cmake --install` puts in place: the desktop entry, the icons, the
# manual page and the bash completion, each checked the way its users (the
# desktop, man, bash) read it, and each kept in step with `lumacap --help`.
set -euo pipefail
cmake=$1 build=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
share=$root/usr/share
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

# Desktop entry: valid, and what it names exists.
desktop=$share/applications/lumacap.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || problem "desktop-file-validate: $out"
[ -z "$out" ] || problem "desktop-file-validate says: $out"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_cmd" ] || problem "Exec=$exec_cmd is not the installed executable"
# "Open with" hands the window its address.
grep -qx 'Exec=lumacap %u' "$desktop" || problem "Exec takes no address: $(grep ^Exec= "$desktop")"

# What software centres read: valid, naming the desktop entry and the program.
metainfo=$share/metainfo/org.lumacap.lumacap.metainfo.xml
[ -f "$metainfo" ] || problem "no $metainfo"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || problem "appstreamcli validate: $out"
grep -q '<launchable type="desktop-id">lumacap.desktop</launchable>' "$metainfo" \
  || problem "metainfo does not launch lumacap.desktop"

# The package's copyright and changelog, where Debian keeps them.
doc=$root/usr/share/doc/lumacap
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  || problem "no machine-readable $doc/copyright"
zcat "$doc/changelog.gz" | head -1 | grep -q '^lumacap (1.0) ' || problem "no $doc/changelog.gz"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || { problem "no $png"; continue; }
  # Width and height of the IHDR chunk, big-endian at bytes 16..23.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || problem "$png is ${w}x$h"
done

# Manual page: clean for groff and man, with the sections a reader looks for.
man1=$share/man/man1/lumacap.1.gz
warnings=$(zcat "$man1" | groff -man -ww -z 2>&1) || problem "groff failed"
[ -z "$warnings" ] || problem "groff: $warnings"
page=$(MANWIDTH=100 man -l "$man1" 2>"$root/man.err") || problem "man -l failed"
[ ! -s "$root/man.err" ] || problem "man -l: $(cat "$root/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  grep -q "^$section\$" <<<"$page" || problem "manual page has no $section section"
done

# The HTML manual of Help > User Manual: the same sections as the page.
html=$share/doc/lumacap/lumacap.html
[ -f "$html" ] || problem "no $html"
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS"; do
  grep -q "<a name=\"$section\">" "$html" || problem "HTML manual has no $section section"
done

# Every option of the usage is in the manual page and offered by the completion.
options=$("$build/lumacap" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
[ -n "$options" ] || problem "no options in the usage"
complete_file=$share/bash-completion/completions/lumacap
offered=$(bash -c 'source "$1"; COMP_WORDS=(lumacap ""); COMP_CWORD=1; _lumacap; echo "${COMPREPLY[*]}"' _ "$complete_file")
for opt in $options; do
  grep -q -- "^ *$opt\b" <<<"$page" || problem "manual page does not describe $opt"
  [[ " $offered " == *" $opt "* ]] || problem "completion does not offer $opt"
done

# Completion: what each position offers.
work=$(mktemp -d)
trap 'rm -rf "$root" "$work"' EXIT
touch "$work/a.png" "$work/b.txt" "$work/c.js" "$work/d.css"
mkdir "$work/dir"
check() { # expected, then the words; the last word is the one completed
  local expected=$1; shift
  local got
  got=$(cd "$work" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($#-1)); _lumacap; printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$complete_file" "$@")
  [ "$got" = "$expected" ] || problem "completing '$*': got '$got', expected '$expected'"
}
check "--header --height --help --hide --hide-window" lumacap --h
check "--out --out-dir" lumacap --shot x --o
check "dir" lumacap --list x --out-dir ""
check "2/2" lumacap --list x --shard 2
check "--wait --wait-for --width" lumacap --w
check "--version --viewport-only" lumacap --v
check "--wait --wait-for" lumacap --width 800 --w
check "a.png dir" lumacap --shot x --out ""
check "1440" lumacap --width 14
check "" lumacap --viewport-only --viewport-only
check "--header --height --help --hide --hide-window" lumacap --hide .a --header "X: 1" --h
check "c.js dir" lumacap --script ""
check "d.css dir" lumacap --style ""
check "dark light" lumacap --color-scheme ""
check "" lumacap --hide ""

exit $fail
