#!/bin/sh
# The installed programs at work: the installed xpnsim plays an LI-USB, the
# installed dgi finds the installed Ferlane in ../lib by its name and drives
# the station through --port.
#   run_installed.sh ROOT PREFIX   (ROOT: the DESTDIR, PREFIX: /usr/local)
set -eu
root=$1
prefix=$2
bin="$root$prefix/bin"
for f in "$bin/dgi" "$bin/xpnsim" "$bin/dccppsim" "$root$prefix/lib/libferlane.so" "$root$prefix/lib/libtramvel.so" \
         "$root$prefix/include/dgi_host.h" "$root$prefix/include/dgi_hostui.h" "$root$prefix/include/dgi_exports.h"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/dgi-installed.XXXXXX")
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/xpnsim" --interface li-usb --link "$work/COM3" --quiet > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 1 200); do
  grep -q '^LINK ' "$work/sim.out" 2>/dev/null && break
  sleep 0.05
done
out=$(cd "$work" && HOME="$work" "$bin/dgi" --driver ferlane --json --port "$work/COM3" "power off" status)
echo "$out"
echo "$out" | grep -q "\"path\":\"$root$prefix/bin/../lib/libferlane.so\"" || { echo "dgi did not load the installed libferlane.so"; exit 1; }
echo "$out" | grep -q '"cmd":"status".*"power_off":true' || { echo "the installed dgi did not drive the installed xpnsim"; exit 1; }
echo "installed dgi, drivers and simulators work"
