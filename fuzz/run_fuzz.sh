#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz-preset build.
#
#   bash fuzz/run_fuzz.sh BUILD SECONDS [JOBS] [TARGET...]
#       fuzzes each target (all when none is named) for SECONDS on its seed
#       corpus, JOBS targets at a time (4 by default); fails when any of
#       them finds a crash, a broken promise, a hang or a leak.
#   bash fuzz/run_fuzz.sh --replay BUILD [TARGET...]
#       runs each target once over its seeds and its saved reproducers
#       (fuzz/crashes/TARGET), without fuzzing.
#
# FUZZ_EXTRA adds libFuzzer options, e.g. FUZZ_EXTRA="-fork=1
# -ignore_crashes=1" for a long run that goes on past a known finding.
#
# Each target runs in BUILD/fuzz/run/TARGET (the drivers write their dump
# files into the current folder): new inputs go to its corpus/ there, a
# crash to crash-* there; the seeds in fuzz/corpus stay as they are. The
# last line of each log (libFuzzer's cov:, ft: and executions) is printed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
replay=0
if [ "${1:-}" = "--replay" ]; then replay=1; shift; fi
build=$(cd "${1:?build folder}" && pwd); shift
if [ $replay = 0 ]; then seconds=${1:?seconds}; shift; jobs=4; fi
if [ $replay = 0 ] && [ $# -gt 0 ] && [ "$1" -eq "$1" ] 2>/dev/null; then jobs=$1; shift; fi
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for d in "$here"/corpus/*/; do targets+=("$(basename "$d")"); done
fi

dict_of() {
  case "$1" in
    xpn_*|ferlane_*) echo "$here/dict/xpressnet.dict" ;;
    dccpp_param_file) echo "" ;;
    *) echo "$here/dict/dccpp.dict" ;;
  esac
}

run_one() {
  local t=$1 bin="$build/fuzz/fuzz_$1" work="$build/fuzz/run/$1"
  if [ ! -x "$bin" ]; then echo "$t: not built ($bin)"; return 1; fi
  rm -rf "$work" && mkdir -p "$work/corpus"
  local dict; dict=$(dict_of "$t")
  local opts=(-timeout=60 -rss_limit_mb=4096 -artifact_prefix="$work/" -print_final_stats=1)
  [ -n "$dict" ] && opts+=(-dict="$dict")
  local rc=0
  if [ $replay = 1 ]; then
    local inputs=("$here/corpus/$t"/*)
    [ -d "$here/crashes/$t" ] && inputs+=("$here/crashes/$t"/*)
    (cd "$work" && "$bin" "${opts[@]}" "${inputs[@]}") > "$work/log.txt" 2>&1 || rc=$?
    echo "$t: $(grep -c '^Executed' "$work/log.txt") inputs replayed, exit $rc"
  else
    # shellcheck disable=SC2086
    (cd "$work" && "$bin" "${opts[@]}" ${FUZZ_EXTRA:-} -max_total_time="$seconds" "$work/corpus" "$here/corpus/$t") \
      > "$work/log.txt" 2>&1 || rc=$?
    local done_line execs
    done_line=$(grep -E '^#[0-9]+' "$work/log.txt" | grep -E 'cov: ' | tail -1)
    execs=$(grep -E '^stat::number_of_executed_units' "$work/log.txt" | awk '{print $2}')
    echo "$t: exit $rc, ${execs:-?} executions: ${done_line:-no statistics line}"
  fi
  if [ $rc != 0 ]; then
    grep -E 'promise broken|ERROR: |SUMMARY: |Test unit written' "$work/log.txt" | head -5 | sed "s/^/  $t: /"
  fi
  return $rc
}

failed=0
if [ $replay = 1 ]; then
  for t in "${targets[@]}"; do run_one "$t" || failed=1; done
else
  pids=()
  names=()
  for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
    run_one "$t" &
    pids+=($!)
    names+=("$t")
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed=1; done
fi
if [ $failed != 0 ]; then
  echo "fuzzing found faults: see $build/fuzz/run/*/log.txt"
  exit 1
fi
