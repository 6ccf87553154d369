#!/usr/bin/env bash
# What a user gets from make dist:
#   check-package.sh OUT WORK SRC BUILD WIDTH=DLL...
# OUT holds the package and its .sha256, WORK the release trees that made it, SRC the
# sources, BUILD the test tree (whose fakes must not be in the package). Each WIDTH=DLL
# (x86=ZEDED4ED32) is one folder of the package and the DLL it holds. Every file lies in
# the top folder zeded4ed-<version>/, and every file that a document of the package names
# is in the package.
set -uo pipefail
out=$1 work=$2 src=$3 build=$4
shift 4
export LC_ALL=C
fail=0
bad() { echo "$*"; fail=1; }

version=$(cat "$work/x86/generated/version.txt")
zip=$out/zeded4ed-$version-windows.zip
[ -f "$zip" ] || { echo "no package $zip named by the version $version"; exit 1; }
(cd "$out" && sha256sum --quiet -c "$(basename "$zip").sha256") || bad "the package does not match its .sha256"

# The listing: exactly these files, all in the top folder.
top=zeded4ed-$version
docs="api.md agent-protocol.md admin.md changes.md agent-sim.md verify.md"
samples="samples/attach.c samples/addin.c samples/agent.c samples/companion.c samples/companion.def samples/CMakeLists.txt"
headers="include/zeded4ed.h include/zeded4ed_load.h"
toolchains="cmake/toolchain-i686-w64-mingw32.cmake cmake/toolchain-x86_64-w64-mingw32.cmake"
wanted="SHA256SUMS README.md $headers $samples"
wanted+=" cmake/zeded4ed-config.cmake cmake/zeded4ed-config-version.cmake $toolchains"
for doc in $docs; do wanted+=" docs/$doc"; done
# The verification kit: the driver (64-bit, once the sources build one), and a host and a
# companion with its dependency of each width.
kit_companion() { [ "$1" = x64 ] && echo "ZMRPE64.dll ZMRPEDEP64.dll" || echo "ZMRPE.dll ZMRPEDEP32.dll"; }
kit_images() { echo "verify/$1/verify-host.exe"; for f in $(kit_companion "$1"); do echo "verify/$1/$f"; done; }
kit_driver=0
[ -f "$src/tools/verify/driver/CMakeLists.txt" ] && kit_driver=1
[ $kit_driver -eq 1 ] && wanted+=" verify/zeded4ed-verify.exe verify/zeded4ed-verify.pdb"
for pair in "$@"; do
  width=${pair%%=*} dll=${pair#*=}
  wanted+=" $width/$dll.dll $width/$dll.pdb $width/lib$dll.dll.a $width/$dll.lib"
  wanted+=" $width/zedctl.exe $width/zedctl.pdb $width/agent-sim.exe $width/agent-sim.pdb"
  wanted+=" verify/$width/verify-host.exe verify/$width/verify-host.pdb"
  for f in $(kit_companion "$width"); do wanted+=" verify/$width/$f"; done
done
listing=$(unzip -Z1 "$zip")
if [ "$(sort <<<"$listing")" != "$(tr ' ' '\n' <<<"$wanted" | sed "s|^|$top/|" | sort)" ]; then
  bad "the package holds:"$'\n'"$listing"$'\n'"wanted in $top/: $wanted"
fi
[ "$listing" = "$(sort <<<"$listing")" ] || bad "the entries are not in sorted order"

unpacked=$work/check-unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
cd "$unpacked/$top" || exit 1
listing=$(find . -type f | sed 's|^\./||' | sort)

# SHA256SUMS covers every other file, and every file matches it.
sums_names=$(awk '{print $2}' SHA256SUMS | sort)
[ "$sums_names" = "$(grep -vx SHA256SUMS <<<"$listing" | sort)" ] || bad "SHA256SUMS does not list every other file"
sha256sum --quiet -c SHA256SUMS || bad "a file does not match SHA256SUMS"

# The sources' own header, documents, samples and CMake package; the README for the
# package.
for f in $headers $samples; do
  cmp -s "$f" "$src/$f" || bad "$f is not the source's $f"
done
for f in $toolchains; do cmp -s "$f" "$src/package/$f" || bad "$f is not the source's package/$f"; done
for doc in $docs; do cmp -s "docs/$doc" "$src/docs/$doc" || bad "docs/$doc is not the source's"; done
cmp -s cmake/zeded4ed-config.cmake "$src/package/cmake/zeded4ed-config.cmake" || bad "cmake/zeded4ed-config.cmake is not the source's"
grep -qF "set(PACKAGE_VERSION \"$version\")" cmake/zeded4ed-config-version.cmake || bad "the CMake package does not carry $version"
cmp -s README.md "$src/package/README.md" || bad "README.md is not the source's package/README.md"

# Every file that a document names (as a code span or a link, in any of its folders, or a
# document by its name alone) is in the package.
for doc in README.md docs/*.md; do
  names=$(grep -ohE '`[^`]*`|\]\([^)]*\)' "$doc" | tr -d '`' | sed 's/^](//; s/)$//' | tr '\\' '/' |
    grep -E '^(x86|x64|verify|docs|include|samples|cmake|src|tests|scripts|tools)/[^ <>*]+$|^[A-Za-z0-9-]+\.md$' | sort -u)
  for name in $names; do
    [ -f "$name" ] || [ -f "docs/$name" ] || bad "$doc names $name, which the package does not hold"
  done
done

# The package's README names every other file of the package.
for f in $listing; do
  [ "$f" = README.md ] || grep -qF "\`$f\`" README.md || bad "README.md does not name $f"
done

# No build folder's path in any file, and no test fake.
for f in $listing; do
  for dir in "$src" "$work" "$build"; do
    grep -qaF "$dir" "$f" && bad "$f holds the path $dir"
  done
  for fake in "$build"/bin/fake*.dll; do
    cmp -s "$f" "$fake" && bad "$f is the test fake $(basename "$fake")"
  done
done

for pair in "$@"; do
  width=${pair%%=*} dll=${pair#*=}
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$work/$width/CMakeCache.txt")
  # No DWARF left in an image: its debug information is the PDB beside it, which the image
  # names by its CodeView record (file name, GUID and age), as Windows debuggers look for it.
  # The time stamps are a hash of the contents (a repro entry says so), never the time.
  pairs=()
  for stem in "$dll" zedctl agent-sim; do
    image=$stem.exe
    [ "$stem" = "$dll" ] && image=$stem.dll
    "$objdump" -h "$width/$image" | grep -q '\.debug_' && bad "$width/$image holds DWARF sections"
    pairs+=("Z:$unpacked/$top/$width/$image" "Z:$unpacked/$top/$width/$stem.pdb")
  done
  for image in $(kit_images "$width"); do
    "$objdump" -h "$image" | grep -q '\.debug_' && bad "$image holds DWARF sections"
  done
  pairs+=("Z:$unpacked/$top/verify/$width/verify-host.exe" "Z:$unpacked/$top/verify/$width/verify-host.pdb")
  if [ "$width" = x64 ] && [ $kit_driver -eq 1 ]; then
    "$objdump" -h verify/zeded4ed-verify.exe | grep -q '\.debug_' && bad "verify/zeded4ed-verify.exe holds DWARF sections"
    pairs+=("Z:$unpacked/$top/verify/zeded4ed-verify.exe" "Z:$unpacked/$top/verify/zeded4ed-verify.pdb")
  fi
  "$src/scripts/wine-run" "$build/bin/pdbmatch.exe" "${pairs[@]}" || bad "a PDB of $width is not its image's"
  # The same compiler and settings as the test tree of this width, in another folder: the
  # same bytes as the images and PDBs that the tests ran against.
  if [ -f "$build/bin/$dll.dll" ]; then
    for f in "$dll.dll" "$dll.pdb" zedctl.exe zedctl.pdb agent-sim.exe agent-sim.pdb; do
      cmp -s "$width/$f" "$build/bin/$f" || bad "$width/$f is not the file that the tests of $build ran against"
    done
    for f in verify-host.exe $(kit_companion "$width"); do
      cmp -s "verify/$width/$f" "$build/bin/verify/$f" ||
        bad "verify/$width/$f is not the file that the tests of $build ran against"
    done
  fi
  # Each folder holds programs of its own width.
  [ "$width" = x64 ] && format=pei-x86-64 || format=pei-i386
  for f in "$width/$dll.dll" "$width/zedctl.exe" "$width/agent-sim.exe" $(kit_images "$width"); do
    "$objdump" -f "$f" | grep -q "file format $format\$" || bad "$f is not $format"
  done
  if [ "$width" = x64 ] && [ $kit_driver -eq 1 ]; then
    "$objdump" -f verify/zeded4ed-verify.exe | grep -q "file format pei-x86-64\$" ||
      bad "verify/zeded4ed-verify.exe is not pei-x86-64"
  fi
done

[ $fail -eq 0 ] && echo "$(basename "$zip"): $(wc -l <<<"$listing") files in $top/, checksums, sources, every named file, no build paths, no fakes"
exit $fail
