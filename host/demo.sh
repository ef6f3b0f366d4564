#!/bin/sh
# The demo: both drivers against the simulators, on pseudo-terminals linked
# as COMn in a temporary port folder, driven by dgi as a person would from
# a script (Tramvel twice: a stock DCC++ base station, then a DCC-EX one);
# then Ferlane's emulation mode. The dump files stay behind.
#   demo.sh BUILD_DIR
set -eu
build=${1:-build/linux}
build=$(cd "$build" && pwd)
dgi="$build/host/dgi"
work=$(mktemp -d "${TMPDIR:-/tmp}/dgi-demo.XXXXXX")
ports="$work/ports"
exports="$work/ports-dccex"
mkdir -p "$ports" "$exports" "$work/ferlane" "$work/tramvel" "$work/tramvel-dccex" "$work/emulation" "$work/host"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$ports" "$exports" "$work"/*.fifo "$work"/*.out "$work"/*.err
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_sim NAME COM BINARY ARGS...: a simulator on COMn with a control FIFO
# (in the folder $dir, the port folder unless set).
start_sim() {
  name=$1; com=$2; shift 2
  "$@" --link "${dir:-$ports}/COM$com" --control "$work/$name.fifo" --quiet > "$work/$name.out" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 1 200); do
    grep -q '^LINK ' "$work/$name.out" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "demo: $name did not start:"; cat "$work/$name.out"; exit 1
}

# when_said FILE TEXT FIFO LINES...: once dgi has printed TEXT, the station
# gets the control lines (someone on the layout does something).
when_said() {
  file=$1; text=$2; fifo=$3; shift 3
  (
    for _ in $(seq 1 600); do
      grep -q "$text" "$file" 2>/dev/null && break
      sleep 0.1
    done
    for line in "$@"; do printf '%s\n' "$line" > "$fifo"; sleep 1; done
  ) &
  pids="$pids $!"
}

# The DCC++ station first: Ferlane's scan passes it by and finds the
# LI-USB behind it.
start_sim dccppsim 3 "$build/sim/dccppsim/dccppsim" --cv-read-delay 1500
start_sim xpnsim 5 "$build/sim/xpnsim/xpnsim" --interface li-usb --prog-time 1500

echo "== Ferlane (XpressNet): the port scan, an LI-USB on COM5 =="
: > "$work/ferlane.out"
when_said "$work/ferlane.out" "a train runs onto input 515" "$work/xpnsim.fifo" "occupy 515" "free 515"
"$dgi" --driver ferlane --port-dir "$ports" --dump-dir "$work/ferlane" --script - <<'EOF' | tee "$work/ferlane.out"
display server
power on
status
speed 3 40 forward 128
f 3 0 on
f 3 1 on
loco 3
stop 3
acc 5 thrown
acc 5
echo a train runs onto input 515 and leaves it again
watch 3s
cv read 1
power on
display stats
EOF

echo
echo "== Tramvel (DCC++): a stock DCC++ base station on COM3, 2 S88 modules =="
: > "$work/tramvel.out"
when_said "$work/tramvel.out" "a train runs onto S88 input 6" "$work/dccppsim.fifo" "s88 6 1" "s88 6 0"
"$dgi" --driver tramvel --port-dir "$ports" --dump-dir "$work/tramvel" --host-folder "$work/host" --s88 2 \
  --script - 2> "$work/tramvel.err" <<'EOF' | tee "$work/tramvel.out"
display server
power on
status
speed 3 40 forward
f 3 0 on
f 3 1 on
stop 3
acc 5 thrown
acc 5
echo a train runs onto S88 input 6 and leaves it again
watch 3s
cv read 1
power on
display stats
EOF
if grep -q "cannot load\|is not a driver\|no station found\|did not start" "$work/tramvel.err"; then
  echo "(skipped: libtramvel.so cannot start against dccppsim yet: $(head -n 1 "$work/tramvel.err"))"
else
  cat "$work/tramvel.err" >&2
fi

echo
echo "== Tramvel (DCC++): a DCC-EX command station on COM3 of a folder of its own =="
# Its sensors are the detector inputs: the S88 inputs of a DCC-EX station.
dir=$exports
start_sim dccex 3 "$build/sim/dccppsim/dccppsim" --firmware dcc-ex --cv-read-delay 900
dir=
: > "$work/tramvel-dccex.out"
when_said "$work/tramvel-dccex.out" "a train runs onto sensor 6" "$work/dccex.fifo" "sensor 6 1" "sensor 6 0"
"$dgi" --driver tramvel --port-dir "$exports" --dump-dir "$work/tramvel-dccex" --host-folder "$work/host" \
  --script - 2> "$work/tramvel-dccex.err" <<'EOF' | tee "$work/tramvel-dccex.out"
display server
power on
power on
status
speed 3 40 forward
f 3 0 on
stop 3
acc 5 thrown
acc 5 thrown
acc 5
echo a train runs onto sensor 6 and leaves it again
watch 3s
cv read 1
power off
display stats
EOF
if grep -q "cannot load\|is not a driver\|no station found\|did not start" "$work/tramvel-dccex.err"; then
  echo "(skipped: libtramvel.so cannot start against a DCC-EX station: $(head -n 1 "$work/tramvel-dccex.err"))"
else
  cat "$work/tramvel-dccex.err" >&2
fi

echo
echo "== Ferlane in emulation mode: no station, no port =="
"$dgi" --driver ferlane --emulate --dump-dir "$work/emulation" \
  "display server" "power on" "speed 3 50 forward" "loco 3" "detector 515" "wait 2s" "estop" "display stats"

echo
echo "The dump files are in $work:"
(cd "$work" && ls -1 ferlane/* tramvel/* tramvel-dccex/* emulation/* 2>/dev/null | sed 's/^/  /')
