#!/usr/bin/env bash
# A copy onto a disk that really fills: a small tmpfs mounted as a folder of the test prefix's
# C: drive, zedctl encrypt (zmrIFF02) copying a 64 KiB file into it with the agent's files
# installed and no agent running. Wine's CopyFileW was seen to leave 32 KiB of the file there
# and fail: a destination that was not there before must not be there after, one that was
# there stays, and a copy that fits is made. Needs root and the right to mount; without them
# it is skipped (exit code 77) with a line that says why.
#   copy_full_tmpfs.sh BIN_DIR WINE_RUN      (the prefix as scripts/wine-run finds it)
set -uo pipefail
bin=$1 wine_run=$2
export WINEPREFIX="${WINEPREFIX:-${ZED_BUILD_DIR:-$PWD}/wineprefix}"
prefix=$WINEPREFIX
deruz="$prefix/drive_c/windows/deruz"
scratch="$prefix/drive_c/zedtest/copy_full"
full="$scratch/full"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: mounting a small file system as a folder of the prefix needs root"
  exit 77
fi
"$wine_run" "$bin/zedctl.exe" version >/dev/null || exit 1  # the prefix exists from here on
rm -rf "$deruz" "$scratch" || exit 1
mkdir -p "$deruz/policy" "$deruz/dump" "$full" || exit 1
if ! out=$(mount -t tmpfs -o size=24k zedtest-copy-full "$full" 2>&1); then
  echo "skipped: cannot mount a tmpfs here ($out)"
  exit 77
fi
cleanup() {
  umount "$full" || umount -l "$full"
  rm -rf "$deruz" "$scratch"
}
trap cleanup EXIT
for name in agtmain.exe agthook01.dll agtcore01.dll; do : >"$deruz/$name"; done
head -c 65536 /dev/urandom >"$scratch/large.bin"
head -c 4096 /dev/urandom >"$scratch/small.bin"
fail=0

# encrypt SOURCE DESTINATION: zedctl's exit code; 5 is a failed request.
encrypt() {
  "$wine_run" "$bin/zedctl.exe" encrypt "C:\\zedtest\\copy_full\\$1" "C:\\zedtest\\copy_full\\full\\$2" >/dev/null 2>&1
}

encrypt large.bin new.doc
rc=$?
if [ "$rc" != 5 ] || [ -e "$full/new.doc" ]; then
  echo "FAIL: a failed copy to a new destination gave exit $rc and left: $(ls -l "$full" 2>&1)"
  fail=1
fi
log=$("$wine_run" "$bin/zedctl.exe" log 2>&1)
# zedctl log shows a backslash of a message as two.
if [[ "$log" != *'COPYFILE FAIL : C:\\zedtest\\copy_full\\large.bin -> C:\\zedtest\\copy_full\\full\\new.doc(112)'* ]]; then
  echo "FAIL: no record of the failed copy with ERROR_DISK_FULL in: $log"
  fail=1
fi

printf 'the file that was there' >"$full/existing.doc"
encrypt large.bin existing.doc
rc=$?
if [ "$rc" != 5 ] || [ ! -e "$full/existing.doc" ]; then
  echo "FAIL: a failed copy over an existing destination gave exit $rc and removed it"
  fail=1
fi
rm -f "$full/existing.doc"

# Room for the small file: the copy is made, and stays unencrypted without an agent.
encrypt small.bin small.doc
rc=$?
if [ "$rc" != 5 ] || ! cmp -s "$scratch/small.bin" "$full/small.doc"; then
  echo "FAIL: the copy that fits was not made (exit $rc)"
  fail=1
fi
[ "$fail" = 0 ] && echo "PASS"
exit "$fail"
