#!/usr/bin/env bash
# The package's sample agent and companion library, built from the package alone with the
# command lines of its README, serve hosts of both widths at once: zmrIFF05 through the sample host (each width
# built from the package, the policy from the agent's own store, the copy confirmed with
# zmrIFF01) and zmrIFF02 through the package's zedctl; the agent sees the source's marker
# of every request.
#   check-sample-agent.sh ZIP VERSION SCRATCH
# Runs in the project's Wine prefix (WINEPREFIX) and its DE-RUZ folder, which it prepares
# and leaves again as it found it.
set -uo pipefail
zip=$1 version=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/../../scripts/wine-run" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
fail=0
bad() { echo "$*"; fail=1; }
# The prefix that wine-run takes.
export WINEPREFIX=${WINEPREFIX:-${ZED_BUILD_DIR:-$PWD}/wineprefix}

rm -rf "$scratch"
mkdir -p "$scratch"
unzip -q "$zip" -d "$scratch" || exit 1
top=$scratch/zeded4ed-$version
cd "$top" || exit 1

# Built as the package's README says, warnings made errors.
x86_64-w64-mingw32-gcc -Wall -Wextra -Werror -municode -O2 samples/agent.c -o "$scratch/agent.exe" -ladvapi32 ||
  { echo "the sample agent does not build"; exit 1; }
i686-w64-mingw32-gcc -Wall -Wextra -Werror -municode -Iinclude samples/attach.c -Lx86 -lZEDED4ED32 -o x86/attach.exe &&
  x86_64-w64-mingw32-gcc -Wall -Wextra -Werror -municode -Iinclude samples/attach.c -Lx64 -lZEDED4ED64 -o x64/attach.exe ||
  { echo "the sample host does not build"; exit 1; }

# The companion library of each width, with the thirteen plain names and no other.
i686-w64-mingw32-gcc -Wall -Wextra -Werror -shared -O2 samples/companion.c samples/companion.def -o "$scratch/ZMRPE.dll" &&
  x86_64-w64-mingw32-gcc -Wall -Wextra -Werror -shared -O2 samples/companion.c -o "$scratch/ZMRPE64.dll" ||
  { echo "the sample companion library does not build"; exit 1; }
wanted_names=$(printf 'nfpproc%02d\n' $(seq 13))
for entry in "ZMRPE.dll i686" "ZMRPE64.dll x86_64"; do
  read -r companion triple <<<"$entry"
  names=$("$triple-w64-mingw32-objdump" -p "$scratch/$companion" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p')
  [ "$names" = "$wanted_names" ] || bad "$companion exports:"$'\n'"$names"
done

# The DE-RUZ folder with the agent's program files and companion libraries, as its
# installer leaves it.
deruz=$WINEPREFIX/drive_c/windows/deruz
kept=$scratch/deruz-as-found
[ -e "$deruz" ] && mv "$deruz" "$kept"
mkdir -p "$deruz/policy" "$deruz/drmtmp"
for f in agtmain.exe agthook01.dll agtcore01.dll; do echo "program" >"$deruz/$f"; done
cp "$scratch/ZMRPE.dll" "$scratch/ZMRPE64.dll" "$deruz/"
agent=""
finish() {
  [ -n "$agent" ] && kill -0 "$agent" 2>/dev/null && { : >"$scratch/stop"; sleep 2; kill "$agent" 2>/dev/null; }
  rm -rf "$deruz"
  [ -e "$kept" ] && mv "$kept" "$deruz"
}
trap finish EXIT

printf 'a report to protect\n' >"$scratch/report.doc"
printf 'notes that the policy leaves alone\n' >"$scratch/notes.txt"
run "$scratch/agent.exe" --policy ".DOC;.PDF;" --watch report.doc --stop-file "$(winpath "$scratch/stop")" \
  >"$scratch/agent.log" 2>&1 &
agent=$!
for _ in $(seq 60); do grep -q '^agent: ready' "$scratch/agent.log" 2>/dev/null && break; sleep 0.5; done
grep -q '^agent: ready' "$scratch/agent.log" || { cat "$scratch/agent.log"; echo "the sample agent did not start"; exit 1; }

# Both widths at once: zmrIFF05 through the sample host, zmrIFF02 through zedctl.
pids=()
for width in x86 x64; do
  run "$top/$width/attach.exe" "$(winpath "$scratch/report.doc")" "$(winpath "$scratch/ade-$width.doc")" \
    >"$scratch/ade-$width.out" 2>&1 &
  pids+=($!)
  run "$top/$width/zedctl.exe" encrypt "$(winpath "$scratch/report.doc")" "$(winpath "$scratch/enc-$width.doc")" \
    >"$scratch/enc-$width.out" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

for width in x86 x64; do
  out=$(tr -d '\r' <"$scratch/ade-$width.out")
  grep -qxF "send $(winpath "$scratch/ade-$width.doc") (encrypted)" <<<"$out" || bad "$width zmrIFF05: $out"
  out=$(tr -d '\r' <"$scratch/enc-$width.out")
  grep -q 'zmrIFF02 -> 1 IFERR_SUCCESS' <<<"$out" || bad "$width zmrIFF02: $out"
  for copy in ade enc; do
    [ "$(head -c 32 "$scratch/$copy-$width.doc")" = '<## ZEMRA DRM FILE - VER1.00 ##>' ] ||
      bad "$width: $copy-$width.doc carries no signature"
  done
  # Not listed: sent as it is, nothing copied.
  out=$(run "$top/$width/attach.exe" "$(winpath "$scratch/notes.txt")" "$(winpath "$scratch/notes-$width.txt")" 2>&1 | tr -d '\r')
  grep -qxF "send $(winpath "$scratch/notes.txt") (the policy does not encrypt it)" <<<"$out" || bad "$width not listed: $out"
  [ -e "$scratch/notes-$width.txt" ] && bad "$width: a copy of a file the policy does not list"
done

: >"$scratch/stop"
for _ in $(seq 40); do kill -0 "$agent" 2>/dev/null || break; sleep 0.5; done
kill -0 "$agent" 2>/dev/null && bad "the sample agent did not stop"
log=$(tr -d '\r' <"$scratch/agent.log")
[ "$(grep -c ': encrypted$' <<<"$log")" -eq 4 ] || bad "the agent did not encrypt the four copies"
[ "$(grep -c ' answered$' <<<"$log")" -eq 4 ] || bad "the agent did not answer four requests"
[ "$(grep -cE '^agent: marker FIE@[0-9]+_report\.doc seen$' <<<"$log")" -eq 4 ] || bad "the agent did not see the source's marker of every request"
grep -q 'not seen\|NOT' <<<"$log" && bad "the agent missed something"
[ $fail -eq 0 ] || echo "the agent said:"$'\n'"$log"
[ $fail -eq 0 ] && echo "the sample agent, built from the package, served zmrIFF05 and zmrIFF02 of both widths at once and saw every marker"
exit $fail
