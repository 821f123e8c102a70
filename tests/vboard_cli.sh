#!/usr/bin/env bash
# The runner as a user meets it: the firmware boots on the virtual board, the
# demo chooses test mode and classifies both test images, a run ends at its
# time limit or at the end of its input, and bad options are named.
set -u
vboard=$1
fail=0
pass=0
check() { # description, condition...
    local what=$1
    shift
    if "$@"; then pass=$((pass + 1)); echo "ok: $what"; else fail=$((fail + 1)); echo "FAILED: $what"; fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$vboard" >"$tmp/out" 2>"$tmp/err"
status=$?
check "the demo ends with status 0" test "$status" -eq 0
check "the banner reaches the console" grep -q "Exemplu de retea neuronala CNN cu 2 clase (Mirelo)" "$tmp/out"
check "PB1 alone chooses test mode" grep -q "^Mod test" "$tmp/out"
check "the first run classifies test image 0" grep -q "Intrarea - Imaginea de test 0" "$tmp/out"
check "the second run classifies test image 1" grep -q "Intrarea - Imaginea de test 1" "$tmp/out"
check "each run reports a decision" test "$(grep -c '^Decizie: ' "$tmp/out")" -eq 2
check "line ends are CR LF on the wire" grep -q $'^Initializare LCD\r$' "$tmp/out"
check "the run's speed is reported" grep -Eq "ms of virtual time in .* ms \([0-9]+x real time\)" "$tmp/err"

"$vboard" --quiet >"$tmp/out2" 2>/dev/null
check "two runs print the same bytes" cmp -s "$tmp/out" "$tmp/out2"

"$vboard" --no-stdin --time-limit 100 >"$tmp/out" 2>"$tmp/err"
check "a time limit ends the run with status 0" test $? -eq 0
check "the time limit is reported" grep -q "time limit of 100.000 ms (virtual) reached" "$tmp/err"
check "nothing after the time limit is printed" bash -c "! grep -q 'Initializare Camera' '$tmp/out'"

"$vboard" --input " " </dev/null >"$tmp/out" 2>"$tmp/err"
check "the end of input ends a run waiting for a button, status 0" test $? -eq 0
check "the start-up prompts were printed before" grep -q "Apasa PB1(SW1) pentru modul de test" "$tmp/out"

"$vboard" --bogus >/dev/null 2>"$tmp/err"
check "an unknown option exits with status 2" test $? -eq 2
check "an unknown option is named" grep -q "unknown option '--bogus'" "$tmp/err"
"$vboard" --time-limit soon >/dev/null 2>"$tmp/err"
check "a bad value is named" grep -q "bad time limit 'soon'" "$tmp/err"
"$vboard" --help >"$tmp/out"
check "--help describes the options" grep -q -- "--time-limit MS" "$tmp/out"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
