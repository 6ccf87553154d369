#!/usr/bin/env bash
# The C# declarations of a document compile, without a warning, with Debian's C# compiler
# (they are not run): exit 77, which CTest takes as a skip, where the compiler is missing.
#   check-csharp.sh DOC OUT_DIR
set -euo pipefail
doc=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mcs >/dev/null 2>&1; then
  echo "skipped: no C# compiler (mcs of Debian's mono-mcs, which scripts/setup installs where it can)"
  exit 77
fi
mkdir -p "$out"
"$here/doc-code-block.sh" "$doc" csharp >"$out/Zeded4ed.cs"
[ -s "$out/Zeded4ed.cs" ] || { echo "no C# declarations in $doc"; exit 1; }
mcs -target:library -warn:4 -warnaserror+ -out:"$out/Zeded4ed.dll" "$out/Zeded4ed.cs"
echo "the C# declarations of $(basename "$doc") compile"
