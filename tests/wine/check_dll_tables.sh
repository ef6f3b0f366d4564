#!/bin/sh
# A driver DLL's tables as the PE file holds them: exactly the DDGL_ names
# of its export list (nothing more, nothing less), and imports from no DLL
# but the system's (KERNEL32, USER32, msvcrt).
#
#   check_dll_tables.sh DLL DEF OBJDUMP
#
# Exit status 77 (skipped) when a tool or the DLL is missing outside CI; in
# CI that fails.
set -u
dll=$1 def=$2 objdump=$3

say_skip() {
  if [ -n "${CI:-}" ]; then
    echo "cannot check: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

command -v "$objdump" >/dev/null 2>&1 || say_skip "$objdump is missing (as root, 'make deps' installs it)"
[ -e "$dll" ] || say_skip "$dll is not built ('make test-win32' builds it)"

table=$("$objdump" -p "$dll") || { echo "$objdump cannot read $dll" >&2; exit 1; }
have=$(printf '%s\n' "$table" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^\t\[/{print $NF} t&&/^$/{t=0}' | sort)
want=$(sed -n 's/^[[:space:]]*\(DDGL_[A-Za-z0-9_]*\).*/\1/p' "$def" | sort)
imports=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)

status=0
extra=$(printf '%s\n' "$have" | grep -v -x -F "$want" | grep -v '^$' || true)
missing=$(printf '%s\n' "$want" | grep -v -x -F "$have" | grep -v '^$' || true)
dupes=$(printf '%s\n' "$have" | uniq -d)
if [ -n "$extra" ]; then echo "$dll exports names that are not in $(basename "$def"):"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "$dll lacks exports of $(basename "$def"):"; echo "$missing"; status=1; fi
if [ -n "$dupes" ]; then echo "$dll exports a name twice:"; echo "$dupes"; status=1; fi

foreign=$(printf '%s\n' "$imports" | grep -v -i -x -e KERNEL32.dll -e USER32.dll -e msvcrt.dll | grep -v '^$' || true)
if [ -n "$foreign" ]; then echo "$dll needs DLLs beyond the system's:"; echo "$foreign"; status=1; fi

[ $status = 0 ] && echo "$(basename "$dll"): exports $(printf '%s\n' "$have" | grep -c .) names, exactly those of $(basename "$def"); imports $(echo $imports)"
exit $status
