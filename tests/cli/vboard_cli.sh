#!/usr/bin/env bash
# The runner as a user meets it: the firmware boots on the virtual board, the
# demo chooses test mode and classifies both test images, a run ends at its
# time limit or at the end of its input, and bad options are named. Then a
# table of what a newcomer tries: relative paths through scripts/vboard.sh,
# nested, empty and unlabelled folders, Ctrl-C, unclear options.
set -u
vboard=$(realpath "$1")
repo=$(realpath "$(dirname "$0")/../..")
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
check "a corrupt photo is named, with the reason, and the others still classified" grep -qE "broken.jpg: (not a photo|unsupported format|truncated or corrupt)" "$tmp/err"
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

# ---- what a newcomer tries -------------------------------------------------
# Photos made here: set20 holds no photo itself, its classes are in
# subfolders (any case, any depth) beside a file that is not a photo.
user="$tmp/user"
mkdir -p "$user/set20/Cats/indoor" "$user/set20/Dogs" "$user/unl" "$user/empty" "$user/many"
/usr/bin/python3 - "$user" <<'EOP'
import sys
from pathlib import Path
from PIL import Image
u = Path(sys.argv[1])
Image.new("RGB", (160, 120), (200, 120, 60)).save(u / "set20/Cats/indoor/a.png")
Image.new("RGB", (160, 120), (60, 90, 200)).save(u / "set20/Dogs/b.png")
(u / "set20/notes.webp").write_bytes(b"RIFF0000WEBP")
(u / "unl/a.webp").write_bytes(b"RIFF0000WEBP")
Image.new("RGB", (160, 120), (90, 160, 90)).save(u / "unl/a-photo-with-a-rather-long-name.png")
Image.new("RGB", (160, 120), (160, 60, 160)).save(u / "unl/b.png")
for i in range(30):
    Image.new("RGB", (64, 48), (i * 8, 100, 200 - i * 6)).save(u / f"many/{i:02}.png")
EOP
printf 'wait-for "pentru modul camera"\n+100 screenshot shot.jpg\n' >"$user/jpg.script"
touch "$user/a-file"
# scripts/vboard.sh runs the build under test.
export vboard repo VBOARD="$vboard"
# Ctrl-C once the console has shown two results: valid JSON with the photos done so far, status 130.
interrupt_json() {
    "$vboard" classify --json --out sig many >sig.json 2>sig.err &
    local pid=$! n=0
    until [ "$(grep -c '^Decizie' sig/console.txt 2>/dev/null)" -ge 2 ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n + 1)); done
    kill -INT $pid
    wait $pid
    local status=$?
    /usr/bin/python3 -c "import json; d = json.load(open('sig.json')); n = len(d['photos'])
assert 2 <= n < 30 and d['stopped']['why'] == 'stopped by SIGINT', d['stopped']
print(f'valid JSON with {n} photos done, status $status')"
}
export -f interrupt_json
# A terminal on standard input with nothing typed.
on_terminal() {
    /usr/bin/python3 -c 'import pty, subprocess, sys
master, slave = pty.openpty()
sys.exit(subprocess.call(sys.argv[1:], stdin=slave))' "$@"
}
export -f on_terminal

# what | status | a line of the output (stdout and stderr; grep -E) | command, run in $user
while IFS='|' read -r what want pattern cmd; do
    what=$(echo $what) want=$(echo $want) pattern=${pattern# } pattern=${pattern% }
    got=$(cd "$user" && timeout 120 bash -c "$cmd" 2>&1)
    status=$?
    check "$what (status $status, want $want)" test "$status" -eq "$want"
    check "$what: says '$pattern'" grep -Eq -- "$pattern" <<<"$got" || printf '%s\n' "$got" | tail -5
done <<'EOT'
scripts/vboard.sh takes photo paths from the user's folder | 0 | ^set20/Cats/indoor/a\.png +[A-Z][a-z]+ +Cat | bash "$repo/scripts/vboard.sh" classify set20
the docs' example script runs from another folder, --out makes its parents | 0 | ^dog-result\.png written$ | bash "$repo/scripts/vboard.sh" run --script "$(realpath --relative-to=. "$repo/docs/examples/camera.script")" --out out/deep/dir --quiet >/dev/null && test -s out/deep/dir/dog-result.png && echo dog-result.png written
the example's photo, found next to the script, is classified | 0 | ^Decizie: Dog | bash "$repo/scripts/vboard.sh" run --script "$repo/docs/examples/camera.script" --out ex --quiet
subfolders named Cats and Dogs label their photos | 0 | ^2 labelled photos: accuracy | "$vboard" classify set20
files that are not photos are counted and listed | 0 | ^1 file skipped \(not photos by their names\): set20/notes\.webp$ | "$vboard" classify set20
a folder with no photos is named, status 3 | 3 | ^vboard: no photos in empty$ | "$vboard" classify empty
unlabelled photos get their decisions counted | 0 | ^3 unlabelled photos: Cat [0-9]+, Dog [0-9]+, Unknown [0-9]+$ | "$vboard" classify unl many/00.png
the result columns line up under long names | 0 | ^1$ | "$vboard" classify set20 unl | awk '/ ms$/ { match($0, / (Cat|Dog|Unknown) +Cat +[0-9.]+%/); print RSTART }' | sort -u | wc -l
the JSON confusion matrix names its columns | 0 | ^\['Cat', 'Dog', 'Unknown'\]$ | "$vboard" classify --json set20 | /usr/bin/python3 -c "import json, sys; print(json.load(sys.stdin)['summary']['confusion']['columns'])"
--workers 2 gives the output and transcript of --workers 1 | 0 | ^same$ | "$vboard" classify --workers 1 --out w1 set20 unl many/0[0-4].png >w1.txt 2>&1; "$vboard" classify --workers 2 --out w2 set20 unl many/0[0-4].png >w2.txt 2>&1; cmp w1.txt w2.txt && cmp w1/console.txt w2/console.txt && echo same
--workers takes a count of processes | 2 | bad worker count '0' | "$vboard" classify --workers 0 set20
Ctrl-C during classify --json leaves valid JSON | 0 | ^valid JSON with [0-9]+ photos done, status 130$ | interrupt_json
a subcommand after an option is taken | 0 | ^unl/b\.png +[A-Z][a-z]+ +Cat | "$vboard" --quiet classify unl/b.png
--press takes PB1 as scripts do | 0 | ^Mod test | "$vboard" --no-stdin --press PB1 3000 50 --time-limit 3300
a bad --press says what it takes | 2 | a button \(PB1, PB2, or 1, 2\) | "$vboard" --press PB3 3000 50
a terminal with nothing typed does not hold the run | 0 | no typed line is pending: the run ends | on_terminal "$vboard" --quiet --press 1 3000 50
--camera alone says the demo does not use it | 2 | --camera does not change the demo | "$vboard" --camera set20/Dogs/b.png
classify with a time limit says what was not done | 3 | ^2 photos not classified: the time limit of 100\.000 ms | "$vboard" classify --time-limit 100 set20
--out without a script claims no screenshots | 0 | ^vboard: in o1/: console\.txt$ | "$vboard" --no-stdin --time-limit 100 --out o1
--out says why it cannot make the folder | 2 | ^vboard: cannot create the folder a-file/x: | "$vboard" --out a-file/x
a .webp given by name says what it is | 3 | unl/a\.webp: unsupported format: webp | "$vboard" classify unl/a.webp
a screenshot must be a PNG | 2 | jpg\.script:2: a screenshot is a PNG file | "$vboard" run --script jpg.script
--json outside classify says where it goes | 2 | --json goes with classify | "$vboard" --json
--window without a display says so | 2 | no display to show it on | env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$vboard" --window --time-limit 10
EOT

check_summary
