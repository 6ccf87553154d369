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
# The summary comes last: its heading, steps 1 to 12 in order, each with an outcome, then where the outputs are.
summary=$(sed -n '/^== Summary: /,$p' <<<"$output")
[ -n "$summary" ] || { echo "no summary"; fail=1; }
steps=$(grep -oE '^[0-9]+\. ' <<<"$summary" | tr -d '. \n')
[ "$steps" = 123456789101112 ] || { echo "the summary's steps are '$steps', not 1 to 12:"; echo "$summary"; fail=1; }
if grep -E '^[0-9]+\. ' <<<"$summary" | grep -vqE '^.{48} [^ ]'; then
  echo "a step of the summary has no outcome:"; echo "$summary"; fail=1
fi
tail -1 <<<"$output" | grep -q '^Full outputs: ' || { echo "the demo does not end with its summary:"; tail -3 <<<"$output"; fail=1; }
grep -q '^5\. .* 3 encrypted, 3 not a target' <<<"$summary" || { echo "step 5 did not encrypt 3 and refuse 3:"; echo "$summary"; fail=1; }
# What goes wrong: each failure with its status, and the answers after a restart and through the fallback.
for want in '^9\. .* IFERR_FAILED' '^10\. .* IFERR_AGENT_MISSING' '^11\. .* IFERR_SUCCESS after the restart' \
            '^12\. .* IFERR_POLICY_UNAVAILABLE .*then zmrIFF02 IFERR_SUCCESS'; do
  grep -qE "$want" <<<"$summary" || { echo "the summary has no line '$want':"; echo "$summary"; fail=1; }
done
# Each line once; the host's placement before the agent takes the slot; no reply event names.
[ "$(grep -c 'the stand-in is ready' <<<"$output")" -eq 0 ] || { echo "the stand-in's ready is said twice"; fail=1; }
placed=$(grep -n -m1 'request placed' <<<"$output" | cut -d: -f1)
took=$(grep -n -m1 'took slot' <<<"$output" | cut -d: -f1)
[ -n "$placed" ] && [ -n "$took" ] && [ "$placed" -lt "$took" ] || { echo "the agent takes a slot (line $took) before the host placed it (line $placed)"; fail=1; }
if grep -n 'ZMRFA\.ENC_' <<<"$output"; then echo "the demo shows reply event names (above)"; fail=1; fi
# One sample file per header of the recognition's list, each seen as protected, and the prose says how many.
known=$(grep -c '^DRM_SIGNATURE(' "$here/../../src/filetype/DrmSignatures.inc")
grep -qE "^1\. .* $known protected, 1 not, 1 not found" <<<"$summary" || { echo "step 1 does not find the $known headers protected:"; echo "$summary"; fail=1; }
# (said in folded lines)
grep -q "$known sample files start with a header of each kind" <<<"$(tr -s '\n ' '  ' <<<"$output")" || { echo "the demo does not say that $known sample files start with a header"; fail=1; }
grep -q 'mailbox\.PST  not opened: \.pst is never read' <<<"$output" || { echo "mailbox.PST is not shown as never read"; fail=1; }
exit $fail
