#!/bin/sh
# One browser test file of dgi web under Node's test runner, with
# playwright-core (npm ci from package-lock.json, once per lock file, into
# the build tree) driving Debian's headless Chromium.
#   run_web_tests.sh SRC_DIR WORK_DIR DGI XPNSIM DCCPPSIM FILE [ARG ...]
# A FILE.test.js runs under `node --test`; another script runs plainly with
# its arguments (screenshot.js).
# Exit 77 (skipped) when Node.js, Chromium or the npm packages cannot be
# had, saying why; with CI set that is a failure instead.
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
src=$(abs "$1") work=$(abs "$2")
DGI=$(abs "$3") XPNSIM=$(abs "$4") DCCPPSIM=$(abs "$5")
export DGI XPNSIM DCCPPSIM
file=$(abs "$6")
shift 6

skip() {
  if [ -n "${CI:-}" ]; then
    echo "web tests: $1 (CI is set: this fails)"
    exit 1
  fi
  echo "web tests skipped: $1"
  exit 77
}

command -v node >/dev/null 2>&1 || skip "node is missing (Debian: nodejs and npm; make deps installs them as root)"
command -v npm >/dev/null 2>&1 || skip "npm is missing (Debian: npm; make deps installs it as root)"
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
  skip "playwright-core needs Node.js 20 or later, this is $(node --version)"
if [ -z "${CHROMIUM:-}" ]; then
  CHROMIUM=$(command -v chromium 2>/dev/null || true)
  [ -n "$CHROMIUM" ] || [ ! -x /usr/bin/chromium ] || CHROMIUM=/usr/bin/chromium
fi
[ -n "$CHROMIUM" ] || skip "chromium is missing (Debian: chromium; make deps installs it as root)"
export CHROMIUM

# The tests of one build may run side by side: one npm ci at a time.
mkdir -p "$work/npm"
install_modules() {
  if cmp -s "$src/package-lock.json" "$work/npm/package-lock.json" && [ -d "$work/npm/node_modules/playwright-core" ]; then
    return 0
  fi
  rm -rf "$work/npm/node_modules" "$work/npm/package-lock.json"
  cp "$src/package.json" "$src/package-lock.json" "$work/npm/" || return 1
  if ! (cd "$work/npm" && npm ci --no-audit --no-fund --ignore-scripts) > "$work/npm/install.log" 2>&1; then
    rm -f "$work/npm/package-lock.json"
    return 1
  fi
}
if command -v flock >/dev/null 2>&1; then
  ( flock 9 && install_modules ) 9> "$work/npm/.lock"
else
  install_modules
fi || { cat "$work/npm/install.log" 2>/dev/null; skip "npm ci of playwright-core failed (is the npm registry reachable?)"; }

export NODE_PATH="$work/npm/node_modules"
case "$file" in
  *.test.js) exec node --test --test-reporter=tap "$file" ;;
  *) exec node "$file" "$@" ;;
esac
