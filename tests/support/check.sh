# The shell tests' checks: `check DESCRIPTION COMMAND...` counts and names
# each outcome; `check_summary` prints the counts and fails if any failed.
# Sourced by the test scripts.
fail=0
pass=0
check() { # description, condition...
    local what=$1
    shift
    if "$@"; then pass=$((pass + 1)); echo "ok: $what"; else fail=$((fail + 1)); echo "FAILED: $what"; fi
}
check_summary() {
    echo "$pass passed, $fail failed"
    [ "$fail" -eq 0 ]
}
