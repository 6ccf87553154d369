#!/usr/bin/env bash
# The log on a disk that really fills: a small tmpfs mounted as the test prefix's dump
# folder, host processes writing records through the DLL until it is full and on, then
# zedctl log --check, which must call the file a clean log (whole records only). Wine was
# seen to answer the write that fills such a disk with success and a short count, and the
# next one with ERROR_DISK_FULL; both must leave whole records. Needs root and the right to
# mount; without them it is skipped (exit code 77) with a line that says why.
#   log_full_tmpfs.sh BIN_DIR WINE_RUN      (the prefix as scripts/wine-run finds it)
set -uo pipefail
bin=$1 wine_run=$2
export WINEPREFIX="${WINEPREFIX:-${ZED_BUILD_DIR:-$PWD}/wineprefix}"
prefix=$WINEPREFIX
deruz="$prefix/drive_c/windows/deruz"
dump="$deruz/dump"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a small file system as the dump folder needs root"
  exit 77
fi
"$wine_run" "$bin/zedctl.exe" version >/dev/null || exit 1  # the prefix exists from here on
mkdir -p "$deruz/policy" "$dump" || exit 1
rm -rf "${dump:?}"/* || exit 1
if ! out=$(mount -t tmpfs -o size=24k zedtest-full "$dump" 2>&1); then
  echo "skipped: cannot mount a tmpfs here ($out)"
  exit 77
fi
cleanup() {
  umount "$dump" || umount -l "$dump"
  rm -rf "$deruz"
}
trap cleanup EXIT
printf '[Root]\r\nDebug=1\r\n' >"$deruz/policy/deruz.ini"

# 4 processes x 2 threads x 100 calls, a few records each: far more than 24 KiB.
pids=()
for _ in 1 2 3 4; do
  "$wine_run" "$bin/logload.exe" 2 100 'C:\windows\win.ini' >/dev/null &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "FAIL: a writer did not end with 0"; exit 1; }
done

files=("$dump"/*.log)
if [ "${#files[@]}" != 1 ] || [ ! -f "${files[0]}" ]; then
  echo "FAIL: expected one log file, found: ${files[*]}"
  exit 1
fi
size=$(stat -c %s "${files[0]}")
avail=$(df -B1 --output=avail "$dump" | tail -1 | tr -d ' ')
echo "log file: $size bytes, $avail bytes left on the disk"
if [ "$size" -lt 16384 ]; then
  echo "FAIL: the writers did not fill the disk"
  exit 1
fi
name="C:\\windows\\deruz\\dump\\${files[0]##*/}"
check=$("$wine_run" "$bin/zedctl.exe" log --check "$name" 2>&1)
rc=$?
echo "$check"
if [ "$rc" != 0 ] || [[ "$check" != *": a clean log"* ]]; then
  echo "FAIL: the full disk left a log that is not clean (exit $rc)"
  exit 1
fi
echo "PASS"
