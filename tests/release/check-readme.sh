#!/usr/bin/env bash
# The package README's command lines, run as written from the unpacked zip: every mingw
# compiler, cp and cmake line of its indented blocks, in order, in the package's folder.
# What they build is then there, of the right width, and runs under Wine: attach32.exe and
# attach64.exe beside the DLLs they import, each CMake build folder's attach.exe and
# addin.dll, and the add-ins built by hand import nothing of the package.
#   check-readme.sh ZIP VERSION SCRATCH
set -uo pipefail
zip=$1 version=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-${ZED_BUILD_DIR:-$PWD}/wineprefix}
run() { "$here/../../scripts/wine-run" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
fail=0
bad() { echo "$*"; fail=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
unzip -q "$zip" -d "$scratch" || exit 1
top=$scratch/zeded4ed-$version
cd "$top" || exit 1

lines=$(grep -E '^    (i686-w64-mingw32-gcc|x86_64-w64-mingw32-gcc|cp|cmake) ' README.md | sed 's/^    //')
[ "$(grep -c . <<<"$lines")" -ge 8 ] || bad "the README has too few command lines:"$'\n'"$lines"
while IFS= read -r line; do
  echo "+ $line"
  bash -c "$line" </dev/null >"$scratch/line.log" 2>&1 || { cat "$scratch/line.log"; bad "failed as written: $line"; }
done <<<"$lines"

printf 'plain text\n' >"$scratch/plain.txt"
for entry in "attach32.exe ZEDED4ED32 i686" "attach64.exe ZEDED4ED64 x86_64" \
  "build-x86/attach.exe ZEDED4ED32 i686" "build-x64/attach.exe ZEDED4ED64 x86_64"; do
  read -r program dll triple <<<"$entry"
  [ -f "$program" ] || { bad "the README's lines wrote no $program"; continue; }
  # Read whole first: grep -q would end the pipe early, and pipefail would count objdump's SIGPIPE.
  imports=$("$triple-w64-mingw32-objdump" -p "$program")
  grep -qx "	DLL Name: $dll.dll" <<<"$imports" || bad "$program does not import $dll.dll"
  [ -f "$(dirname "$program")/$dll.dll" ] || bad "no $dll.dll beside $program"
  rm -f "$scratch/copy.txt"
  out=$(run "$top/$program" "$(winpath "$scratch/plain.txt")" "$(winpath "$scratch/copy.txt")" 2>&1 | tr -d '\r')
  [ "$out" = "send $(winpath "$scratch/plain.txt") (the policy does not encrypt it)" ] || bad "$program says: $out"
done
for entry in "x86/addin.dll ZEDED4ED32 i686" "x64/addin.dll ZEDED4ED64 x86_64" \
  "build-x86/addin.dll ZEDED4ED32 i686" "build-x64/addin.dll ZEDED4ED64 x86_64"; do
  read -r addin dll triple <<<"$entry"
  [ -f "$addin" ] || { bad "the README's lines wrote no $addin"; continue; }
  imports=$("$triple-w64-mingw32-objdump" -p "$addin")
  grep -q "DLL Name: $dll.dll" <<<"$imports" && bad "$addin imports $dll.dll"
  grep -q 'AddinPrepareAttachment' <<<"$imports" || bad "$addin does not export AddinPrepareAttachment"
  [ -f "$(dirname "$addin")/$dll.dll" ] || bad "no $dll.dll beside $addin"
done
for f in agent.exe ZMRPE.dll ZMRPE64.dll; do [ -f "$f" ] || bad "the README's lines wrote no $f"; done

[ $fail -eq 0 ] && echo "the README's $(grep -c . <<<"$lines") command lines build the samples of both widths from the package as written"
exit $fail
