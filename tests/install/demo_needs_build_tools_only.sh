#!/bin/sh
# make demo installs and needs only what builds the drivers, dgi and the
# simulators: its package list names no test tool, and the release build
# it makes configures without GoogleTest and builds its targets with none
# of the test tools (no mingw, clang, gtest, Wine, Chromium).
#   demo_needs_build_tools_only.sh SOURCE_DIR SCRATCH_DIR
set -eu
src=$1
scratch=$2
tools='gtest|gmock|mingw|clang|wine|xvfb|chromium|nodejs|npm|benchmark'
demo=$(make -C "$src" -n demo)
packages=$(echo "$demo" | sed -n 's/.*for p in \([^;]*\);.*/\1/p' | head -n 1)
[ -n "$packages" ] || { echo "make -n demo installs no package list:"; echo "$demo"; exit 1; }
if echo "$packages" | grep -Eq "$tools"; then echo "make demo installs test tools: $packages"; exit 1; fi
echo "$demo" | grep -q -- '--preset release' || { echo "make demo does not use the release preset"; exit 1; }
rm -rf "$scratch"
cmake -S "$src" -B "$scratch" --preset release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$scratch.log" 2>&1 ||
  { cat "$scratch.log"; echo "the release build does not configure without GoogleTest"; exit 1; }
commands=$(ninja -C "$scratch" -t commands dgi ferlane tramvel xpnsim dccppsim)
[ -n "$commands" ] || { echo "no build commands for the demo's targets"; exit 1; }
if echo "$commands" | grep -Eq "$tools"; then
  echo "the demo's targets need a test tool:"; echo "$commands" | grep -E "$tools" | head; exit 1
fi
rm -rf "$scratch" "$scratch.log"
echo "make demo: packages $packages; the release build's targets need no test tool"
