#!/usr/bin/env bash
# The runner as a user meets it: the firmware boots on the virtual board, the
# demo chooses test mode and classifies both test images, a run ends at its
# time limit or at the end of its input, and bad options are named.
set -u
vboard=$(realpath "$1")
. "$(dirname "$0")/../support/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

(cd "$tmp" && "$vboard" >"$tmp/out" 2>"$tmp/err")
status=$?
check "the demo ends with status 0" test "$status" -eq 0
check "the demo leaves the transcript and three screenshots" \
    test -s "$tmp/vboard-demo/title.png" -a -s "$tmp/vboard-demo/cat.png" -a -s "$tmp/vboard-demo/dog.png"
check "the transcript file holds the console's bytes" cmp -s "$tmp/out" "$tmp/vboard-demo/console.txt"
check "the banner reaches the console" grep -q "Exemplu de retea neuronala CNN cu 2 clase (Mirelo)" "$tmp/out"
check "PB1 alone chooses test mode" grep -q "^Mod test" "$tmp/out"
check "the first run classifies test image 0" grep -q "Intrarea - Imaginea de test 0" "$tmp/out"
check "the second run classifies test image 1" grep -q "Intrarea - Imaginea de test 1" "$tmp/out"
check "each run reports a decision" test "$(grep -c '^Decizie: ' "$tmp/out")" -eq 2
check "line ends are CR LF on the wire" grep -q $'^Initializare LCD\r$' "$tmp/out"
check "the run's speed is reported" grep -Eq "ms of virtual time in .* ms \([0-9]+x real time\)" "$tmp/err"

"$vboard" --quiet --out "$tmp/demo2" >"$tmp/out2" 2>/dev/null
check "two runs print the same bytes" cmp -s "$tmp/out" "$tmp/out2"

"$vboard" --no-stdin --time-limit 100 >"$tmp/out" 2>"$tmp/err"
check "a time limit ends the run with status 0" test $? -eq 0
check "the time limit is reported" grep -q "time limit of 100.000 ms (virtual) reached" "$tmp/err"
check "nothing after the time limit is printed" bash -c "! grep -q 'Initializare Camera' '$tmp/out'"

"$vboard" --input " " </dev/null >"$tmp/out" 2>"$tmp/err"
check "the end of input ends a run waiting for a button, status 0" test $? -eq 0
check "the start-up prompts were printed before" grep -q "Apasa PB1(SW1) pentru modul de test" "$tmp/out"

# Button scripts.
cat >"$tmp/script" <<'EOS'
# test mode, one run, a screenshot of the result
wait-for "pentru modul camera"
+100 tap PB1
wait-for "Mod test"
+200 tap PB1
wait-for "Decizie: " 2000
+100 screenshot result.png
EOS
"$vboard" run --script "$tmp/script" --out "$tmp/run" >"$tmp/out" 2>"$tmp/err"
check "a script run ends after its last step, status 0" test $? -eq 0
check "the script's screenshot is written" test -s "$tmp/run/result.png"
check "the script pressed PB1 twice: one classification" test "$(grep -c '^Decizie: ' "$tmp/out")" -eq 1
printf 'wait-for "never printed" 500\n' >"$tmp/script"
"$vboard" run --script "$tmp/script" >/dev/null 2>"$tmp/err"
check "a wait that times out exits with status 3" test $? -eq 3
check "the timed-out wait names its line" grep -q 'script:1: no console line with "never printed" within 500 ms' "$tmp/err"
printf '@100 tap PB1\n+50 wiggle PB1\n' >"$tmp/script"
"$vboard" run --script "$tmp/script" >/dev/null 2>"$tmp/err"
check "a malformed script line exits with status 2" test $? -eq 2
check "the malformed line is named" grep -q "script:2: unknown action 'wiggle'" "$tmp/err"

# Classification of photos (the demo's screenshots serve as photos here).
mkdir -p "$tmp/set/cat" "$tmp/set/dog"
cp "$tmp/vboard-demo/cat.png" "$tmp/set/cat/a.png"
cp "$tmp/vboard-demo/dog.png" "$tmp/set/dog/b.png"
head -c 3000 /dev/urandom >"$tmp/set/dog/broken.jpg"
"$vboard" classify "$tmp/set" "$tmp/nothing.jpg" >"$tmp/out" 2>"$tmp/err"
check "classify with bad photos exits with status 3" test $? -eq 3
check "one line per classified photo" test "$(grep -cE '\.png +(Cat|Dog|Unknown) +Cat +[0-9.]+% +Dog +[0-9.]+% +[0-9.]+ ms$' "$tmp/out")" -eq 2
check "a corrupt photo is named and the others still classified" grep -q "broken.jpg: cannot read the photo" "$tmp/err"
check "a missing photo is named" grep -q "nothing.jpg: no such file or folder" "$tmp/err"
check "a labelled folder gives the accuracy" grep -q "^2 labelled photos: accuracy" "$tmp/out"
check "and the confusion matrix" grep -qE "^ +dog +[0-9]+ +[0-9]+ +[0-9]+$" "$tmp/out"
"$vboard" classify --json "$tmp/set/cat" >"$tmp/json"
check "classify --json gives a JSON document" /usr/bin/python3 -c "import json,sys; d=json.load(open(sys.argv[1])); assert len(d['photos']) == 1 and d['photos'][0]['label'] == 'cat'" "$tmp/json"

"$vboard" --bogus >/dev/null 2>"$tmp/err"
check "an unknown option exits with status 2" test $? -eq 2
check "an unknown option is named" grep -q "unknown option '--bogus'" "$tmp/err"
"$vboard" --time-limit soon >/dev/null 2>"$tmp/err"
check "a bad value is named" grep -q "bad time limit 'soon'" "$tmp/err"
"$vboard" --help >"$tmp/out"
check "--help describes the options" grep -q -- "--time-limit MS" "$tmp/out"

check_summary
