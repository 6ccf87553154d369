#!/usr/bin/env bash
# The verification kit as an integrator runs it, from the unpacked package, in the tests'
# prefix (Wine: one session, no access list enforced, no app containers):
#   check-verify.sh ZIP VERSION SCRATCH SET_ACL WINE_RUN
# 1. install, run --json, remove: every check PASS, but those that Wine cannot decide,
#    which are NOT DECIDABLE with their reason;
# 2. install with the stand-in in a fault mode and the policy folder made writable for
#    users: the checks that see it FAIL, and run exits 1;
# 3. remove puts back a file that was in the DE-RUZ folder before install.
set -uo pipefail
zip=$1 version=$2 scratch=$3 set_acl=$4 wine_run=$5
fail=0
rm -rf "$scratch" && mkdir -p "$scratch"
unzip -q "$zip" -d "$scratch" || { echo "cannot unpack $zip"; exit 1; }
kit=$scratch/zeded4ed-$version/verify/zeded4ed-verify.exe
[ -f "$kit" ] || { echo "the package has no $kit"; exit 1; }
prefix=${WINEPREFIX:-$(cd "$(dirname "$wine_run")/.." && pwd)/build/wineprefix}
deruz=$prefix/drive_c/windows/deruz
verify() { "$wine_run" "$kit" "$@"; }
# Wine ends its services with the wineserver, which ends a few seconds after the last
# program: one that persists keeps the kit's service alive from install to remove (the test
# run stops it at its end).
WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1 || true

# Whatever an earlier run left: the kit's own remove undoes it.
verify remove >/dev/null 2>&1
# Other tests under the same lock leave their DE-RUZ folder behind; this one starts without.
rm -rf "$deruz"

# A file of an earlier installation that remove must put back as it was.
mkdir -p "$deruz" && printf 'kept by the test\r\n' >"$deruz/planted.ini"

# A state folder that install did not make (any user may create one in ProgramData) is refused.
state=$prefix/drive_c/ProgramData/zeded4ed-verify
mkdir -p "$state"
verify install >"$scratch/install-planted.txt" 2>&1
rc=$?
out=$(tr -d '\r' <"$scratch/install-planted.txt")
case $out in *"without an install record"*) ;; *) echo "install over a state folder it did not make says: $out"; fail=1 ;; esac
[ "$rc" -eq 2 ] || { echo "install over a state folder it did not make exited $rc, not 2"; fail=1; }
[ -e "$deruz/agtmain.exe" ] && { echo "install went on over a state folder it did not make"; fail=1; }
rmdir "$state"

verify install >"$scratch/install.txt" 2>&1 || { cat "$scratch/install.txt"; echo "install failed"; fail=1; }
verify run --json --report 'C:\windows\temp\verify-report.json' >"$scratch/run.json" 2>"$scratch/run.err"
rc=$?
[ $rc -eq 0 ] || { echo "run exited $rc, not 0"; cat "$scratch/run.err"; fail=1; }
cmp -s <(tr -d '\r\n' <"$scratch/run.json") <(tr -d '\r\n' <"$prefix/drive_c/windows/temp/verify-report.json") ||
  { echo "the --report file is not the JSON that run printed"; fail=1; }
python3 - "$scratch/run.json" <<'PY' || fail=1
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
one_session = "one session: the service runs in the user's session"
not_enforced = "access lists and labels are not enforced here (self-test: "
no_containers = "no app containers on this system"
undecidable = {
    "request.session-directory": one_session,
    "low.labelled": not_enforced,
    "low.unlabelled": not_enforced,
    "appcontainer": no_containers,
    "objects.takeover": not_enforced,
    "objects.global-section": not_enforced,
    "log.virtualstore": not_enforced,
}
passing = ["service", "load.x86", "load.x64", "request.x86", "request.x64", "marker", "longpath",
           "mutex.held", "objects.squatter", "folders.deruz", "folders.policy", "folders.dump", "folders.drmtmp",
           "policy.planted-cache", "companion", "doctor"]
bad = []
checks = {c["id"]: c for c in report["checks"]}
for c in report["checks"]:
    for key in ("id", "title", "outcome", "expected", "reason", "facts"):
        if key not in c: bad.append("%s has no %s" % (c.get("id"), key))
for cid in passing:
    c = checks.get(cid)
    if c is None: bad.append("no check " + cid)
    elif c["outcome"] != "PASS": bad.append("%s: %s (%s), not PASS" % (cid, c["outcome"], c["reason"]))
for cid, reason in undecidable.items():
    c = checks.get(cid)
    if c is None: bad.append("no check " + cid)
    elif c["outcome"] != "NOT DECIDABLE" or not c["reason"].startswith(reason):
        bad.append("%s: %s (%s), not NOT DECIDABLE: %s" % (cid, c["outcome"], c["reason"], reason))
extra = set(checks) - set(passing) - set(undecidable)
if extra: bad.append("checks that the test does not know: " + ", ".join(sorted(extra)))
traits = report["traits"]
if traits["access_enforced"] or traits["sessions_separate"] or traits["app_containers"]:
    bad.append("the self-tests found what Wine does not do: %s" % traits)
machine = report["machine"]
for fact in ("windows.version", "windows.build", "library.x86.edition", "library.x64.edition", "session.user",
             "session.service", "uac.enable-lua", "token.elevation-type", "longpaths.enabled", "wine.version"):
    if not machine.get(fact): bad.append("the machine's facts lack " + fact)
if not report["timings"]: bad.append("no timings")
for line in bad: print(line)
sys.exit(1 if bad else 0)
PY
verify remove >"$scratch/remove.txt" 2>&1 || { cat "$scratch/remove.txt"; echo "remove failed"; fail=1; }
[ "$(cat "$deruz/planted.ini" 2>/dev/null)" = "$(printf 'kept by the test\r\n')" ] ||
  { echo "remove did not put back the file that was in the DE-RUZ folder"; fail=1; }
for f in agtmain.exe ZMRPE.dll ZMRPE64.dll policy; do
  [ -e "$deruz/$f" ] && { echo "remove left $f in the DE-RUZ folder"; fail=1; }
done
out=$(verify remove 2>&1 | tr -d '\r')
case $out in *"nothing to remove"*) ;; *) echo "a second remove says: $out"; fail=1 ;; esac

# The FAILs: a stand-in that answers without encrypting, and a policy folder that users
# may write (set after install, as a careless administrator would).
rm -rf "$deruz"
verify install --agent-fault no-encrypt >"$scratch/install-fault.txt" 2>&1 ||
  { cat "$scratch/install-fault.txt"; echo "install --agent-fault failed"; fail=1; }
# Everyone, not Authenticated Users: Wine keeps a file's list as its mode bits, which hold
# the owner's and Everyone's grants only.
"$wine_run" "$set_acl" 'C:\windows\deruz\policy' 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)' ||
  { echo "set_acl failed"; fail=1; }
# The text report on stdout, the same run's JSON in the --report file.
rm -f "$prefix/drive_c/windows/temp/verify-fault.json"
verify run --quick --report 'C:\windows\temp\verify-fault.json' >"$scratch/run-fault.txt" 2>"$scratch/run-fault.err"
rc=$?
[ $rc -eq 1 ] || { echo "run against the faults exited $rc, not 1"; fail=1; }
python3 - "$prefix/drive_c/windows/temp/verify-fault.json" "$scratch/run-fault.txt" <<'PY' || fail=1
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
checks = {c["id"]: c for c in report["checks"]}
text = open(sys.argv[2], encoding="utf-8").read().replace("\r\n", "\n")
bad = []
# Each check's line, and under a FAIL its reason as the JSON gives it; then the counts.
for c in report["checks"]:
    line = "%s  %s  %s\n" % (c["outcome"], c["id"], c["title"])
    if line not in text: bad.append("the text report has no line: " + line.strip())
    elif c["outcome"] != "PASS" and line + "      reason: " + c["reason"] + "\n" not in text:
        bad.append("the text report does not give the reason of " + c["id"])
counts = {o: sum(1 for c in report["checks"] if c["outcome"] == o) for o in ("PASS", "FAIL", "NOT DECIDABLE")}
want = "%d checks: %d PASS, %d FAIL, %d NOT DECIDABLE" % (len(checks), counts["PASS"], counts["FAIL"],
                                                        counts["NOT DECIDABLE"])
if want not in text: bad.append("the text report does not count: " + want)
for cid in ("request.x86", "request.x64", "folders.policy"):
    c = checks.get(cid)
    if c is None: bad.append("no check " + cid)
    elif c["outcome"] != "FAIL": bad.append("%s: %s (%s), not FAIL" % (cid, c["outcome"], c["reason"]))
for cid in ("load.x86", "load.x64", "folders.deruz", "folders.drmtmp"):
    c = checks.get(cid)
    if c is None or c["outcome"] != "PASS": bad.append("%s should still PASS: %s" % (cid, c and c["reason"]))
if checks.get("mutex.held", {}).get("reason") != "skipped with --quick": bad.append("--quick did not skip mutex.held")
for line in bad: print(line)
sys.exit(1 if bad else 0)
PY
verify remove >/dev/null 2>&1 || { echo "remove after the faults failed"; fail=1; }
[ -e "$deruz" ] && { echo "remove left the DE-RUZ folder that install created"; fail=1; }
exit $fail
