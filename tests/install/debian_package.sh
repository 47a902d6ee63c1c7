#!/usr/bin/env bash
# The Debian package CPack makes: its control data names Debian 12's packages
# and its file list holds the installed files, all under /usr, owned by root.
set -euo pipefail
cpack=$1 build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 \
  || { cat "$out/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$out/lumacap_1.0_$arch.deb
[ -f "$deb" ] || { echo "FAIL: no $deb; made: $(ls "$out")" >&2; exit 1; }
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = lumacap ] || problem "Package: $(field Package)"
[ "$(field Version)" = 1.0 ] || problem "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || problem "Section: $(field Section)"
# Read whole before grep -q: under pipefail, a grep that stops at its first
# match breaks the writer's pipe and fails the check that has just passed.
info=$(dpkg-deb --info "$deb")
description=$(field Description)
grep -q '^ Description: ' <<<"$info" || problem "no description"
! grep -q '^ *;' <<<"$description" || problem "description lines start with ';': $description"

# Every dependency is a Debian package apt knows (one of each alternative),
# and the libraries lumacap links come from the packages it names.
depends=$(field Depends)
# The package names of Depends, one a line ("a (>= 1) | b" gives a and b).
names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF {print $1}')
has() { grep -qxF -- "$1" <<<"$names"; }
for name in libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libspng0 libsimdjson14 libc6 libstdc++6; do
  has "$name" || problem "Depends lacks $name: $depends"
done
grep -qE "(^|, )chromium-headless-shell \| chromium(,|$)" <<<"$depends" \
  || problem "Depends lacks the browser: $depends"
IFS=',' read -ra groups <<<"$depends"
for group in "${groups[@]}"; do
  known=0
  IFS='|' read -ra alternatives <<<"$group"
  for alt in "${alternatives[@]}"; do
    name=$(awk '{print $1}' <<<"$alt")
    apt-cache show "$name" >/dev/null 2>&1 && known=1
  done
  [ $known = 1 ] || problem "apt knows none of: $group"
done
for lib in $(ldd "$build/lumacap" | awk '$3 ~ /^\// {print $3}'); do
  owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1) || true
  case $owner in
    libqt6core6 | libqt6gui6 | libqt6widgets6 | libqt6dbus6 | libspng0 | libsimdjson14)
      has "$owner" || problem "$lib comes from $owner, not in Depends" ;;
  esac
done

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/lumacap ./usr/share/applications/lumacap.desktop \
  ./usr/share/icons/hicolor/16x16/apps/lumacap.png ./usr/share/icons/hicolor/32x32/apps/lumacap.png \
  ./usr/share/icons/hicolor/48x48/apps/lumacap.png ./usr/share/icons/hicolor/256x256/apps/lumacap.png \
  ./usr/share/man/man1/lumacap.1.gz ./usr/share/bash-completion/completions/lumacap \
  ./usr/share/doc/lumacap/copyright ./usr/share/doc/lumacap/changelog.gz \
  ./usr/share/metainfo/org.lumacap.lumacap.metainfo.xml; do
  grep -qE " $path\$" <<<"$contents" || problem "package lacks $path"
done
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/lumacap$' <<<"$contents" || problem "bin/lumacap: $(grep bin/lumacap <<<"$contents")"
outside=$(awk '{print $NF}' <<<"$contents" | grep -vE '^\./(usr/?.*)?$' || true)
[ -z "$outside" ] || problem "files outside /usr: $outside"
notroot=$(awk '$2 != "root/root"' <<<"$contents")
[ -z "$notroot" ] || problem "not owned by root: $notroot"

# Debian's own checks: no error, no warning.
if command -v lintian >/dev/null; then
  said=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$said" ] || problem "lintian: $said"
else
  echo "lintian is not installed: the package's Debian checks are skipped" >&2
fi

exit $fail
