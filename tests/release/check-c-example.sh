#!/usr/bin/env bash
# The C example of a document is the package's sample file, compiles without a warning
# as C89 and C11 and links against an import library, as the document tells add-in
# developers to build it:
#   check-c-example.sh DOC OUT_DIR CC INCLUDE_DIR IMPORT_LIB SAMPLE
set -euo pipefail
doc=$1 out=$2 cc=$3 include=$4 lib=$5 sample=$6
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
"$here/doc-code-block.sh" "$doc" c >"$out/attach.c"
[ -s "$out/attach.c" ] || { echo "no C example in $doc"; exit 1; }
cmp "$out/attach.c" "$sample" || { echo "the C example of $doc is not $sample"; exit 1; }
"$cc" -std=c89 -Wall -Wextra -pedantic -Werror -municode -I"$include" -fsyntax-only "$out/attach.c"
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror -municode -I"$include" "$out/attach.c" "$lib" -o "$out/attach.exe"
echo "the C example of $(basename "$doc") builds against $(basename "$lib")"
