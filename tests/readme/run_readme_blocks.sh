#!/bin/sh
# The README as a user follows it: every shell block marked runnable (an
# HTML comment "<!-- runnable -->" on the line before its ```sh) runs, in
# order, as it is written, in one shell with a scratch HOME and the build's
# dgi, xpnsim and dccppsim on PATH under their installed names. Then every
# command that dgi's help lists must be in the README's list of commands.
#   run_readme_blocks.sh README DGI XPNSIM DCCPPSIM SCRATCH
set -eu
readme=$1
scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/home"
ln -s "$2" "$scratch/bin/dgi"
ln -s "$3" "$scratch/bin/xpnsim"
ln -s "$4" "$scratch/bin/dccppsim"

awk '
  /^<!-- runnable -->$/ { want = 1; next }
  want && /^```sh$/ { inblock = 1; want = 0; n++; print "echo \"== README block " n " ==\""; next }
  inblock && /^```$/ { inblock = 0; next }
  inblock { print; next }
  { want = 0 }
' "$readme" > "$scratch/blocks.sh"
count=$(grep -c '^echo "== README block' "$scratch/blocks.sh" || true)
[ "$count" -gt 0 ] || { echo "no runnable block in $readme"; exit 1; }
echo "$count runnable blocks:"
cat "$scratch/blocks.sh"

# A shell of its own (its own process group), so that whatever a failing
# block left running ends with it.
rc=0
(cd "$scratch/home" && HOME="$scratch/home" PATH="$scratch/bin:$PATH" XDG_CONFIG_HOME= DGI_PORT_DIR= \
  exec setsid timeout 150 sh -eu "$scratch/blocks.sh") < /dev/null &
group=$!
wait "$group" || rc=$?
kill -TERM -- "-$group" 2>/dev/null || true
[ "$rc" = 0 ] || { echo "a README block failed (exit $rc)"; exit 1; }

missing=""
for syntax in $("$2" --help | sed -n '/^commands (/,$p' | grep -E '^  [a-z]' | sed -E 's/^  //; s/ {2,}.*$//' |
                tr ' ' '\037'); do
  syntax=$(echo "$syntax" | tr '\037' ' ')
  sed 's/\\|/|/g' "$readme" | grep -qF "\`$syntax\`" || missing="$missing
  $syntax"
done
[ -z "$missing" ] || { echo "commands of dgi's help missing in the README:$missing"; exit 1; }
rm -rf "$scratch"
echo "every runnable block ran; every command of dgi's help is in the README"
