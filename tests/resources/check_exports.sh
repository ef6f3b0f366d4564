#!/bin/sh
# Checks a driver's dynamic export table against its export list.
#   check_exports.sh LIB DEF exact|subset [NM]
# exact: the library exports exactly the names of DEF (plus DGI_ names on
# ELF); subset: it exports nothing that is not in DEF (plus DGI_ names).
set -eu
lib=$1 def=$2 mode=$3 nm=${4:-nm}
want=$(sed -n 's/^[[:space:]]*\(DDGL_[A-Za-z0-9_]*\).*/\1/p' "$def" | sort -u)
case "$lib" in
  *.dll) have=$(${nm} -p "$lib" | awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^\t\[/{print $NF} t&&/^$/{t=0}' | sort -u) ;;
  *)     have=$(${nm} -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort -u) ;;
esac
extra=$(printf '%s\n' "$have" | grep -v -x -F "$want" | grep -v '^DGI_' | grep -v '^$' || true)
if [ -n "$extra" ]; then
  echo "$lib exports names that are not in $(basename "$def"):"; echo "$extra"; exit 1
fi
if [ "$mode" = exact ]; then
  missing=$(printf '%s\n' "$want" | grep -v -x -F "$have" || true)
  if [ -n "$missing" ]; then
    echo "$lib lacks exports of $(basename "$def"):"; echo "$missing"; exit 1
  fi
fi
echo "$lib: $(printf '%s\n' "$have" | grep -c .) exports, as $(basename "$def") says ($mode)"
