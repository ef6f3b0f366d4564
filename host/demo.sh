#!/bin/sh
# The demo: the drivers against the simulators, on pseudo-terminals named
# through DGI_PORT_DIR, driven by the dgi host program.
#   demo.sh BUILD_DIR
set -eu
build=${1:-build/linux}
build=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dgi-demo.XXXXXX")
sims=""
cleanup() {
  for p in $sims; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# start_sim NAME BINARY ARGS...: runs a simulator, waits for its port link.
start_sim() {
  name=$1; shift
  "$@" > "$work/$name.out" 2> "$work/$name.err" &
  sims="$sims $!"
  for _ in $(seq 1 100); do
    grep -q '^LINK ' "$work/$name.out" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "demo: $name did not start:"; cat "$work/$name.err"; exit 1
}

export DGI_PORT_DIR="$work/ports"
mkdir -p "$DGI_PORT_DIR"

echo "== Ferlane against xpnsim, an LI-USB on COM3 =="
start_sim xpnsim "$build/sim/xpnsim/xpnsim" --interface li-usb --link "$DGI_PORT_DIR/COM3" \
  --control "$work/xpn.ctl" --quiet
# Meanwhile someone occupies a feedback input and takes loco 3 over.
( sleep 2; printf 'occupy 515\n' > "$work/xpn.ctl"; sleep 1; printf 'takeover 3\n' > "$work/xpn.ctl" ) &
(cd "$work" && "$build/host/dgi" --driver "$build/xpressnet/libferlane.so" --dump \
  "version" "csstatus" "speed 3 2 20 1" "f0f4 3 17" "locoinfo 3" \
  "acc 5 1 1" "accinfo 5" "detinfo 515" \
  "wait 500" "cvwrite 1 7" "wait 1000" "cvread 1" "wait 1500" "cvresult" \
  "wait 1000" "poweroff" "wait 500" "resume" "wait 2000")
echo "-- last lines of XpressNet.txt:"
tail -n 14 "$work/XpressNet.txt" 2>/dev/null || true

echo
echo "== Ferlane in emulation mode (no station, no port) =="
(cd "$work" && "$build/host/dgi" --driver "$build/xpressnet/libferlane.so" --emulate \
  "csstatus" "speed 3 3 50 1" "detinfo 515" "estop" "wait 1500")

echo
if [ -x "$build/dccpp/libtramvel.so" ] || [ -f "$build/dccpp/libtramvel.so" ]; then
  echo "== Tramvel =="
  echo "The DCC++ driver's requests are not complete yet; dccppsim is ready for it."
fi
