#!/usr/bin/env bash
# The runner as a user meets it: the bring-up program boots, prints its
# banner, blinks, echoes console input, and the run ends with the input.
set -u
vboard=$1
fail=0
check() { # description, condition...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf 'hello board\n' | "$vboard" >"$tmp/out" 2>"$tmp/err"
status=$?
check "a normal run ends with status 0" test "$status" -eq 0
check "the banner reaches the console" grep -q "ZANTRO CNN board - bring-up" "$tmp/out"
check "the clock switch is reported" grep -q "Core clock: 100000000 Hz" "$tmp/out"
check "the console echoes the typed line" grep -q "Echo: hello board" "$tmp/out"
check "line ends are CR LF on the wire" grep -q $'bring-up\r$' "$tmp/out"
check "the run's speed is reported" grep -Eq "ms of virtual time in .* ms \([0-9]+x real time\)" "$tmp/err"

printf 'hello board\n' | "$vboard" --quiet >"$tmp/out2" 2>/dev/null
check "two runs print the same bytes" cmp -s "$tmp/out" "$tmp/out2"

"$vboard" --no-stdin --time-limit 100 >"$tmp/out" 2>"$tmp/err"
check "a time limit ends the run with status 0" test $? -eq 0
check "the time limit is reported" grep -q "time limit of 100.000 ms (virtual) reached" "$tmp/err"
check "nothing after the time limit is printed" bash -c "! grep -q 'LEDs blinked' '$tmp/out'"

"$vboard" --bogus >/dev/null 2>"$tmp/err"
check "an unknown option exits with status 2" test $? -eq 2
check "an unknown option is named" grep -q "unknown option '--bogus'" "$tmp/err"
"$vboard" --time-limit soon >/dev/null 2>"$tmp/err"
check "a bad value is named" grep -q "bad time limit 'soon'" "$tmp/err"
"$vboard" --help >"$tmp/out"
check "--help describes the options" grep -q -- "--time-limit MS" "$tmp/out"

if [ $fail -ne 0 ]; then exit 1; fi
