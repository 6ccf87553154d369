#!/usr/bin/env bash
# The C example of a document compiles without a warning and links against an import
# library, as the document tells add-in developers to build it:
#   check-c-example.sh DOC OUT_DIR CC INCLUDE_DIR IMPORT_LIB
set -euo pipefail
doc=$1 out=$2 cc=$3 include=$4 lib=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
"$here/doc-code-block.sh" "$doc" c >"$out/attach.c"
[ -s "$out/attach.c" ] || { echo "no C example in $doc"; exit 1; }
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror -municode -I"$include" "$out/attach.c" "$lib" -o "$out/attach.exe"
echo "the C example of $(basename "$doc") builds against $(basename "$lib")"
