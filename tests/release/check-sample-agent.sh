#!/usr/bin/env bash
# The package's sample agent and companion library, built from the package alone with the
# command lines of its README, serve hosts of both widths at once: zmrIFF05 through the sample host (each width
# built from the package, the policy from the agent's own store, the copy confirmed with
# zmrIFF01) and zmrIFF02 through the package's zedctl; the agent sees the source's marker
# of every request. Request objects that another process made first with another access list
# (the package's stand-in, whose objects carry its default list) are refused until they have
# gone. An agent killed while a host waits is followed by one that serves through the
# objects the host keeps, and answers that host, with the copy encrypted once.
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
# The agent's Windows process, by its command line (wine-run's own process is start.exe).
agent_process() {
  local d c want="$(winpath "$scratch/agent.exe") "
  for d in /proc/[0-9]*; do
    c=$(tr '\0' ' ' <"$d/cmdline" 2>/dev/null) || continue
    [ "${c#"$want"}" != "$c" ] && echo "${d#/proc/}"
  done
}
wait_for() {  # wait_for FILE PATTERN: up to 30 s
  for _ in $(seq 60); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.5; done
  return 1
}

# Another process's objects under the agent's names: refused until they have gone.
run "$top/x64/agent-sim.exe" --serve >"$scratch/squatter.log" 2>&1 &
squatter=$!
wait_for "$scratch/squatter.log" '^agent-sim: ready' || { cat "$scratch/squatter.log"; echo "the stand-in did not start"; exit 1; }
run "$scratch/agent.exe" --policy ".DOC;.PDF;" --watch report.doc --stop-file "$(winpath "$scratch/stop")" \
  >"$scratch/agent.log" 2>&1 &
agent=$!
wait_for "$scratch/agent.log" 'tries again every second' || bad "the sample agent did not refuse the stand-in's objects"
grep -q '^agent: Global\\ZMRFA.ENC exists already with the owner and access list .*: not ours' "$scratch/agent.log" ||
  bad "the sample agent did not say why it refused the request event"
grep -q '^agent: ready' "$scratch/agent.log" && bad "the sample agent served through the stand-in's objects"
run "$top/x64/agent-sim.exe" --stop >/dev/null 2>&1
wait "$squatter"
wait_for "$scratch/agent.log" '^agent: ready' || { cat "$scratch/agent.log"; echo "the sample agent did not start"; exit 1; }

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

# Killed while a host waits: frozen first, so that the host's request waits in its slot.
first=$(agent_process)
[ -n "$first" ] || bad "the sample agent's process is not found"
kill -STOP $first
printf 'a letter written while the agent was down\n' >"$scratch/letter.doc"
run "$top/x86/zedctl.exe" encrypt "$(winpath "$scratch/letter.doc")" "$(winpath "$scratch/letter-enc.doc")" \
  >"$scratch/waiting.out" 2>&1 &
host=$!
wait_for "$scratch/waiting.out" 'request placed in slot' || bad "the host placed no request: $(cat "$scratch/waiting.out")"
kill -KILL $first
wait "$agent"
run "$scratch/agent.exe" --stop-file "$(winpath "$scratch/stop")" >"$scratch/agent2.log" 2>&1 &
agent=$!
wait "$host"
out=$(tr -d '\r' <"$scratch/waiting.out")
grep -q 'zmrIFF02 -> 1 IFERR_SUCCESS' <<<"$out" || bad "the waiting host was not answered after the restart: $out"
[ "$(head -c 32 "$scratch/letter-enc.doc")" = '<## ZEMRA DRM FILE - VER1.00 ##>' ] || bad "the waiting host's copy carries no signature"
[ "$(stat -c %s "$scratch/letter-enc.doc")" -eq $((32 + $(stat -c %s "$scratch/letter.doc"))) ] ||
  bad "the waiting host's copy is not encrypted exactly once"
ls "$scratch"/letter-enc.doc.* >/dev/null 2>&1 && bad "a temporary file is left beside the copy"
log2=$(tr -d '\r' <"$scratch/agent2.log")
grep -q 'exists already with our owner and access list: an earlier run' <<<"$log2" ||
  bad "the restarted agent did not serve through the earlier run's objects"
grep -q ': encrypted$' <<<"$log2" && grep -q ' answered$' <<<"$log2" || bad "the restarted agent did not serve the request"

: >"$scratch/stop"
for _ in $(seq 40); do kill -0 "$agent" 2>/dev/null || break; sleep 0.5; done
kill -0 "$agent" 2>/dev/null && bad "the sample agent did not stop"
[ $fail -eq 0 ] || echo "the restarted agent said:"$'\n'"$log2"
log=$(tr -d '\r' <"$scratch/agent.log")
[ "$(grep -c ': encrypted$' <<<"$log")" -eq 4 ] || bad "the agent did not encrypt the four copies"
[ "$(grep -c ' answered$' <<<"$log")" -eq 4 ] || bad "the agent did not answer four requests"
[ "$(grep -cE '^agent: marker FIE@[0-9]+_report\.doc seen$' <<<"$log")" -eq 4 ] || bad "the agent did not see the source's marker of every request"
grep -q 'not seen\|NOT' <<<"$log" && bad "the agent missed something"
grep -q 'not seen\|NOT' <<<"$log2" && bad "the restarted agent missed something"
[ $fail -eq 0 ] || echo "the agent said:"$'\n'"$log"
[ $fail -eq 0 ] && echo "the sample agent, built from the package, refused another's objects, served zmrIFF05 and zmrIFF02 of both widths at once, saw every marker, and after a kill answered the waiting host"
exit $fail
