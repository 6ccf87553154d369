#!/usr/bin/env bash
# make demo as a newcomer sees it: scripts/demo over the built trees shows no build target
# lines, shows the library's work on its first screen, and ends with its summary, one line
# per step, each with what came back.
#   check-demo.sh BUILD_DIR
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
output=$("$here/../../scripts/demo" "$build" 2>&1)
rc=$?
fail=0
[ $rc -eq 0 ] || { echo "the demo ended with exit $rc"; fail=1; }
if grep -nE '^\[ *[0-9]+%\]|Building (C|CXX|RC) object|Linking (C|CXX)|Built target|Scanning dependencies' <<<"$output"; then
  echo "the demo shows build target lines (above)"; fail=1
fi
# The first screen: 24 lines hold the first zmrIFF01 answers.
head -24 <<<"$output" | grep -q 'protected (DRM header)$' || { echo "the first screen shows no answer of the library:"; head -24 <<<"$output"; fail=1; }
grep -q 'this takes a while' <<<"$output" || { echo "the prefix creation is not announced"; fail=1; }
# The summary comes last: its heading, steps 1 to 8 in order, each with an outcome, then where the outputs are.
summary=$(sed -n '/^== Summary: /,$p' <<<"$output")
[ -n "$summary" ] || { echo "no summary"; fail=1; }
steps=$(grep -oE '^[1-8]\. ' <<<"$summary" | tr -d '. \n')
[ "$steps" = 12345678 ] || { echo "the summary's steps are '$steps', not 1 to 8:"; echo "$summary"; fail=1; }
if grep -E '^[1-8]\. ' <<<"$summary" | grep -vqE '^.{48} [^ ]'; then
  echo "a step of the summary has no outcome:"; echo "$summary"; fail=1
fi
tail -1 <<<"$output" | grep -q '^Full outputs: ' || { echo "the demo does not end with its summary:"; tail -3 <<<"$output"; fail=1; }
grep -q '^5\. .* 3 encrypted, 3 not a target' <<<"$summary" || { echo "step 5 did not encrypt 3 and refuse 3:"; echo "$summary"; fail=1; }
exit $fail
