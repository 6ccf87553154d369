#!/usr/bin/env bash
# An add-in DLL of each width, built from the unpacked package, loaded by its full path with
# LoadLibraryW by a host in another folder (and another working folder), with the library
# beside the add-in: linked through the import library it does not load (126), as
# docs/api.md says; the package's samples/addin.c, which loads the library through
# include/zeded4ed_load.h, loads and reaches the library; without the library beside it, it
# says which step failed.
#   check-addin.sh ZIP VERSION SCRATCH SRC
# SRC gives the test's host and linked add-in (tests/release/programs).
set -uo pipefail
zip=$1 version=$2 scratch=$3 src=$4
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
printf 'plain text\n' >"$scratch/plain.txt"
flags="-Wall -Wextra -Werror"

for entry in "x86 ZEDED4ED32 i686" "x64 ZEDED4ED64 x86_64"; do
  read -r width dll triple <<<"$entry"
  cc=$triple-w64-mingw32-gcc
  client=$scratch/$width/client linked=$scratch/$width/linked addin=$scratch/$width/addin
  alone=$scratch/$width/alone
  mkdir -p "$client" "$linked" "$addin" "$alone"
  $cc $flags -municode "$src/tests/release/programs/addin_host.c" -o "$client/addin_host.exe" ||
    { bad "$width: the host does not build"; continue; }
  # The add-in as the import library links it, and the package's sample with the loader.
  $cc $flags -shared -I"$top/include" "$src/tests/release/programs/addin_linked.c" -L"$top/$width" -l$dll \
    -o "$linked/addin.dll" || { bad "$width: the linked add-in does not build"; continue; }
  (cd "$top" && $cc $flags -std=c89 -pedantic -shared -Iinclude samples/addin.c -o "$addin/addin.dll") ||
    { bad "$width: samples/addin.c does not build"; continue; }
  cp "$addin/addin.dll" "$alone/addin.dll"
  cp "$top/$width/$dll.dll" "$linked/"
  cp "$top/$width/$dll.dll" "$addin/"
  imports=$("$triple-w64-mingw32-objdump" -p "$addin/addin.dll")
  grep -q "DLL Name: $dll.dll" <<<"$imports" && bad "$width: the loader add-in imports $dll.dll"

  # The host's folder is its working folder: neither the add-in's nor the library's.
  host() { (cd "$client" && run "$client/addin_host.exe" "$(winpath "$1/addin.dll")" "$(winpath "$scratch/plain.txt")" \
              "$(winpath "$scratch/copy-$width.txt")" 2>&1 | tr -d '\r'); }
  out=$(host "$linked")
  [ "$out" = "LoadLibraryW failed: error 126" ] || bad "$width: the linked add-in: $out"
  out=$(host "$addin")
  [ "$out" = "loaded"$'\n'"send $(winpath "$scratch/plain.txt") (the policy does not encrypt it)" ] ||
    bad "$width: the loader add-in: $out"
  out=$(host "$alone")
  want="loaded"$'\n'"not sent: the DLL beside the calling module does not load (LoadLibraryExW) (error 126): $(winpath "$alone")\\$dll.dll"
  [ "$out" = "$want" ] || bad "$width: the loader add-in without the library: $out"
done

[ $fail -eq 0 ] && echo "an add-in of each width loads the library beside it through zeded4ed_load.h; linked through the import library it does not load (126)"
exit $fail
