#!/usr/bin/env bash
# The package on a machine that has seen nothing else: unzipped into a fresh folder and run
# in a fresh Wine prefix, each width's zedctl classifies the system and loads its own DLL
# with the package's version.
#   check-fresh-prefix.sh ZIP VERSION SCRATCH WIDTH=DLL...
set -uo pipefail
zip=$1 version=$2 scratch=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked" || exit 1
top=$scratch/unpacked/zeded4ed-$version
export WINEPREFIX=$scratch/prefix
fail=0
for pair in "$@"; do
  width=${pair%%=*} dll=${pair#*=}
  os=$("$here/../../scripts/wine-run" "$top/$width/zedctl.exe" os 2>&1 | tr -d '\r') || { echo "$width: zedctl os failed"; fail=1; }
  grep -q '^edition  *[0-9]' <<<"$os" || { echo "$width: zedctl os says:"$'\n'"$os"; fail=1; }
  shown=$("$here/../../scripts/wine-run" "$top/$width/zedctl.exe" --version 2>&1 | tr -d '\r')
  bits=${width#x}; [ "$bits" = 86 ] && bits=32
  grep -qxF "zedctl $version ($bits-bit)" <<<"$shown" || { echo "$width: zedctl --version says:"$'\n'"$shown"; fail=1; }
  grep -qiE "^library .*\\\\zeded4ed-$version\\\\$width\\\\$dll\.dll $version\.0\$" <<<"$shown" ||
    { echo "$width: not its own DLL:"$'\n'"$shown"; fail=1; }
  echo "$width: $(tr '\n' ' ' <<<"$os")"
done
wineserver -k >/dev/null 2>&1
rm -rf "$scratch"
exit $fail
