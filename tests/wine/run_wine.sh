#!/bin/sh
# Runs a test program in the scene the Windows runs need: a Wine prefix of
# their own, an X server (Xvfb through xvfb-run) and a wineserver kept up
# for the whole run.
#
#   run_wine.sh PROGRAM [ARGS...]
#   run_wine.sh --check      only says whether the tools are there (0, or 77 and why)
#
# Environment:
#   DGI_WINE_PREFIX  the prefix; made (wineboot) when missing or when its
#                    settings changed, then reused
#   DGI_WINE_NEEDS   files the run needs (the DLLs, the test host), ':'-separated
#   CI               when set, anything missing fails the run instead of skipping it
#
# Exit status: the program's; 77 (skipped) when a tool or file is missing
# outside CI, or when the program skipped every test it has.
set -u

say_skip() {
  if [ -n "${CI:-}" ]; then
    echo "Windows tests cannot run: $*" >&2
    exit 1
  fi
  echo "Windows tests skipped: $*"
  exit 77
}

if [ "${1:-}" = "--inside" ]; then
  shift
  # The wineserver and the services it starts (the device manager among
  # them) stay up between the test host's runs: the tests' COM links are
  # made after that start-up and are not touched by it again.
  wineserver -p >"$WINEPREFIX.server.log" 2>&1
  wine cmd /c exit >>"$WINEPREFIX.server.log" 2>&1
  out=$(mktemp)
  { "$@"; echo $? >"$out.rc"; } 2>&1 | tee "$out"
  rc=$(cat "$out.rc")
  wineserver -k >>"$WINEPREFIX.server.log" 2>&1
  if [ "$rc" = 0 ] && grep -q '^\[  PASSED  \] 0 tests' "$out" && grep -q '^\[  SKIPPED \]' "$out"; then
    rc=77
  fi
  rm -f "$out" "$out.rc"
  exit "$rc"
fi

[ $# -ge 1 ] || { echo "usage: run_wine.sh PROGRAM [ARGS...] | --check" >&2; exit 2; }

missing=""
for tool in wine wineserver wineboot xvfb-run xauth flock; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if command -v dpkg-query >/dev/null 2>&1 &&
   ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  missing="$missing wine32:i386"
fi
[ -z "$missing" ] || say_skip "missing$missing (as root, 'make deps' installs them)"
[ "$1" = "--check" ] && exit 0
: "${DGI_WINE_PREFIX:?DGI_WINE_PREFIX names the Wine prefix of the tests}"

old_ifs=$IFS
IFS=:
for f in ${DGI_WINE_NEEDS:-}; do
  [ -e "$f" ] || say_skip "$f is not built ('make test-win32' builds the DLLs, 'make build' the test host)"
done
IFS=$old_ifs

export WINEPREFIX="$DGI_WINE_PREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Prefix settings: unmanaged X11 windows (without a window manager a managed
# box takes about 2 s to close), and COM1-COM50 kept for the tests' own
# links (Wine would link the machine's /dev/ttyS* as COM1 and up; these go
# to COM51 and up instead).
settings() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  n=1
  while [ $n -le 50 ]; do
    printf '"COM%d"=""\n' $n
    n=$((n + 1))
  done
}

make_prefix() {
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  echo "making the Wine prefix $WINEPREFIX"
  wineboot -i >"$WINEPREFIX.boot.log" 2>&1 || return 1
  settings >"$WINEPREFIX/dgi-settings.reg"
  wine regedit /S "$WINEPREFIX/dgi-settings.reg" >>"$WINEPREFIX.boot.log" 2>&1 || return 1
  wineserver -w
}

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if ! settings | cmp -s - "$WINEPREFIX/dgi-settings.reg" 2>/dev/null; then
    make_prefix || { echo "wineboot failed, see $WINEPREFIX.boot.log" >&2; exit 1; }
  fi
) 9>"$WINEPREFIX.lock" || exit 1

exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" sh "$0" --inside "$@"
