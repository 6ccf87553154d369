#!/usr/bin/env bash
# A CMake project configured against the unpacked package with find_package(zeded4ed
# CONFIG), with the package's own toolchain file of each width: the package's
# samples/CMakeLists.txt builds its host, which imports the DLL of its own width, finds it
# beside itself and answers under Wine, and its add-in, which imports nothing of the
# package. A project that asks for a version the package does not meet does not find it.
#   check-cmake-consumer.sh ZIP VERSION SCRATCH
set -uo pipefail
zip=$1 version=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=${WINEPREFIX:-${ZED_BUILD_DIR:-$PWD}/wineprefix}
fail=0
bad() { echo "$*"; fail=1; }

rm -rf "$scratch"
mkdir -p "$scratch"
unzip -q "$zip" -d "$scratch" || exit 1
top=$scratch/zeded4ed-$version
printf 'plain text\n' >"$scratch/plain.txt"

for entry in "x86 ZEDED4ED32 i686" "x64 ZEDED4ED64 x86_64"; do
  read -r width dll triple <<<"$entry"
  build=$scratch/build-$width
  if ! { cmake -S "$top/samples" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-$triple-w64-mingw32.cmake" \
           -DCMAKE_PREFIX_PATH="$top" && cmake --build "$build"; } >"$build.log" 2>&1; then
    cat "$build.log"
    bad "$width: the consumer project does not configure or build"
    continue
  fi
  grep -q "^zeded4ed_DIR:PATH=$top/cmake\$" "$build/CMakeCache.txt" || bad "$width: find_package did not take $top/cmake"
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")
  imports=$("$objdump" -p "$build/attach.exe")
  grep -qx "	DLL Name: $dll.dll" <<<"$imports" || bad "$width: attach.exe does not import $dll.dll"
  cmp -s "$build/$dll.dll" "$top/$width/$dll.dll" || bad "$width: the package's $dll.dll is not beside attach.exe"
  [ -f "$build/addin.dll" ] || bad "$width: no addin.dll"
  grep -q "DLL Name: $dll.dll" <<<"$("$objdump" -p "$build/addin.dll")" && bad "$width: addin.dll imports $dll.dll"
  # Without an agent's policy the file is not a target: sent as it is, nothing copied.
  out=$("$here/../../scripts/wine-run" "$build/attach.exe" "Z:${scratch//\//\\}\\plain.txt" "Z:${scratch//\//\\}\\copy-$width.txt" 2>&1 | tr -d '\r')
  grep -q '^send .*plain\.txt (the policy does not encrypt it)$' <<<"$out" || bad "$width: attach says: $out"
done

# A version that the package does not meet.
mkdir -p "$scratch/newer"
cat >"$scratch/newer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(newer C)
find_package(zeded4ed 99.0 CONFIG)
message(STATUS "zeded4ed_FOUND=${zeded4ed_FOUND}")
CMAKE
found=$(cmake -S "$scratch/newer" -B "$scratch/newer/build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-w64-mingw32.cmake" \
          -DCMAKE_PREFIX_PATH="$top" 2>&1)
grep -q 'zeded4ed_FOUND=0' <<<"$found" || bad "a request for version 99.0 found the package: $found"

[ $fail -eq 0 ] && echo "find_package(zeded4ed CONFIG) builds and runs the sample host of both widths from the package"
exit $fail
