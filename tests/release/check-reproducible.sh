#!/usr/bin/env bash
# Two make dist runs from the same sources, in two folders and at two times, give the
# same bytes:
#   check-reproducible.sh SRC FIRST_WORK FIRST_OUT SCRATCH
# FIRST_WORK and FIRST_OUT hold the first run's release trees and package; SCRATCH gets a
# copy of the sources (the files git knows, as they are now) under another path, and the
# second run's trees. Every file of both packages is compared, then the two zips.
set -uo pipefail
src=$1 first_work=$2 first_out=$3 scratch=$4
export LC_ALL=C

rm -rf "$scratch"
copy=$scratch/another/source-copy
mkdir -p "$copy"
(cd "$src" && git ls-files -z --cached --others --exclude-standard) | (cd "$src" && xargs -0 cp --parents -t "$copy") ||
  { echo "cannot copy the sources of $src (a git checkout is needed)"; exit 1; }
# The copy is no git checkout: it takes the entries' time from the same commit.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct)}

sleep 2  # a later second than every file of the first run
SOURCE_DATE_EPOCH=$epoch "$copy/scripts/dist" "$scratch/work" "$scratch/out" || exit 1

fail=0
first=$first_work/package second=$scratch/work/package
files=$(cd "$first" && find . -type f | sort)
[ "$files" = "$(cd "$second" && find . -type f | sort)" ] || { echo "the two packages hold other files"; fail=1; }
for f in $files; do
  cmp "$first/$f" "$second/$f" || fail=1
done
for zip in "$first_out"/*.zip; do
  cmp "$zip" "$scratch/out/$(basename "$zip")" || fail=1
done
[ $fail -eq 0 ] && echo "the same bytes in both runs: $(wc -l <<<"$files") files and the zip"
exit $fail
