#!/usr/bin/env bash
# The Microsoft-style import library as a linker sees it:
#   check-import-lib.sh LIB DEF MACHINE
# every export of the export list DEF, and no other name, imported by its undecorated name
# from the DLL that DEF's LIBRARY line names, for MACHINE (llvm-readobj's "Arch", e.g. i386
# or x86_64); each with its caller's symbol and the __imp_ pointer.
set -euo pipefail
lib=$1 def=$2 machine=$3

dll=$(sed -n 's/^LIBRARY *"\{0,1\}\([^" ]*\)"\{0,1\}.*/\1/p' "$def")
# "zmrIFF02=zmrIFF02@12 @2" or "zmrIFF02 @2": the export name, and the symbol behind it.
mapfile -t exports < <(sed -n 's/^[ \t]\{1,\}\([A-Za-z0-9_]*\)\(=\([A-Za-z0-9_@]*\)\)\{0,1\} .*/\1 \3/p' "$def")
[ ${#exports[@]} -gt 0 ] || { echo "no exports in $def"; exit 1; }
[ "$machine" = i386 ] && prefix=_ || prefix=

readobj=$(llvm-readobj "$lib")
symbols=$(llvm-nm "$lib")
# Each imported name as the loader looks it up: the caller's symbol with the name type's
# rule applied (name: as it is; noprefix: without the leading _; undecorate: without it
# and without the @n behind).
imported=$(awk '
  /^Name type:/ { type = $3 }
  /^Symbol:/ && $2 !~ /^__imp_/ {
    name = $2
    if (type != "name") sub(/^[_@?]/, "", name)
    if (type == "undecorate") sub(/@[0-9]+$/, "", name)
    print name
  }' <<<"$readobj" | sort)
fail=0
# check WHAT LINE TEXT: TEXT has a line that ends with LINE.
check() { if ! grep -qE -- "$2\$" <<<"$3"; then echo "missing: $1 ($2)"; fail=1; fi; }

check "the DLL name" "File: $dll" "$readobj"
check "the machine" "Arch: $machine" "$readobj"
wanted=""
for entry in "${exports[@]}"; do
  read -r name symbol <<<"$entry"
  symbol=${symbol:-$name}
  wanted+="$name"$'\n'
  check "the caller's symbol of $name" " T $prefix$symbol" "$symbols"
  check "the import pointer of $name" " T __imp_$prefix$symbol" "$symbols"
done
wanted=$(sort <<<"${wanted%$'\n'}")
if [ "$imported" != "$wanted" ]; then
  echo "imported names:"; echo "$imported"; echo "the export list's names:"; echo "$wanted"
  fail=1
fi
[ $fail -eq 0 ] && echo "$lib: ${#exports[@]} exports of $dll for $machine"
exit $fail
