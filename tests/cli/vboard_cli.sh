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
mkdir -p "$user/set20/Cats/indoor" "$user/set20/Dogs" "$user/unl" "$user/empty" "$user/many" "$user/exif"
/usr/bin/python3 - "$user" "$repo" <<'EOP'
import sys
from pathlib import Path
from PIL import Image
u = Path(sys.argv[1])
# A photo stored sideways, as a phone does, with EXIF orientation 6 (turn
# 90 degrees clockwise to view), beside the same photo upright.
upright = Image.open(Path(sys.argv[2]) / "docs/examples/dog.png").convert("RGB")
upright.save(u / "exif/upright.png")
exif = Image.Exif()
exif[0x0112] = 6
upright.transpose(Image.Transpose.ROTATE_90).save(u / "exif/sideways.png", exif=exif)
Image.new("RGB", (160, 120), (200, 120, 60)).save(u / "set20/Cats/indoor/a.png")
Image.new("RGB", (160, 120), (60, 90, 200)).save(u / "set20/Dogs/b.png")
(u / "set20/notes.webp").write_bytes(b"RIFF0000WEBP")
(u / "unl/a.webp").write_bytes(b"RIFF0000WEBP")
Image.new("RGB", (160, 120), (90, 160, 90)).save(u / "unl/a-photo-with-a-rather-long-name.png")
Image.new("RGB", (160, 120), (160, 60, 160)).save(u / "unl/b.png")
for i in range(120):
    Image.new("RGB", (64, 48), (i * 2, 100, 200 - i)).save(u / f"many/{i:03}.png")
EOP
printf 'wait-for "pentru modul camera"\n+100 screenshot shot.jpg\n' >"$user/jpg.script"
printf 'wait-for "pentru modul camera"\n+100 screenshot no-such-folder/shot.png\n' >"$user/nowhere.script"
touch "$user/a-file"
# scripts/vboard.sh runs the build under test.
export vboard repo VBOARD="$vboard"
# Ctrl-C once the console has shown two results: valid JSON with the photos done so far, status 130.
interrupt_json() {
    "$vboard" classify --workers 2 --json --out sig many >sig.json 2>sig.err &
    local pid=$! n=0
    until [ "$(grep -c '^Decizie' sig/console.txt 2>/dev/null)" -ge 2 ] || [ $n -ge 600 ]; do sleep 0.1; n=$((n + 1)); done
    kill -INT $pid
    wait $pid
    local status=$?
    /usr/bin/python3 -c "import json; d = json.load(open('sig.json')); n = len(d['photos'])
left = d['stopped']['not_classified']
assert 2 <= n < 120 and d['stopped']['why'] == 'stopped by SIGINT', d['stopped']
assert sorted(left + [p['file'] for p in d['photos']]) == [f'many/{i:03}.png' for i in range(120)], left
print(f'valid JSON with {n} photos done and the {len(left)} others listed, status $status')"
}
export -f interrupt_json
# A terminal on standard input with nothing typed.
on_terminal() {
    /usr/bin/python3 -c 'import pty, subprocess, sys
master, slave = pty.openpty()
sys.exit(subprocess.call(sys.argv[1:], stdin=slave))' "$@"
}
export -f on_terminal

# Scripts that can fail: the demo's title screen is the reference picture,
# also cut to its top 40 rows, and with one channel of pixel (10,20) off by 5.
ex="$user/expect"
mkdir -p "$ex"
cp "$tmp/vboard-demo/title.png" "$ex/"
/usr/bin/python3 - "$ex" <<'EOP'
import sys
from pathlib import Path
from PIL import Image
d = Path(sys.argv[1])
title = Image.open(d / "title.png").convert("RGB")
title.crop((0, 0, 320, 40)).save(d / "title-top.png")
r, g, b = title.getpixel((10, 20))
title.putpixel((10, 20), (r + 5 if r < 250 else r - 5, g, b))
title.save(d / "title-nudged.png")
EOP
cat >"$ex/pass.script" <<'EOS'
fail-on "Unknown"
expect "pentru modul camera" 3000
expect-led LED1 off                           # no mode chosen yet
+100 expect-screen title.png                  # as the demo's screenshot
expect-screen title-top.png 0 0 320 40        # a region against a picture of its size
expect-screen title-nudged.png 0 0 0 320 20   # a region without the nudged pixel
expect-screen title-nudged.png 5              # the nudge is within 5
tap PB1
expect "Mod test"
+50 expect-led LED1 on                        # test mode
expect-led LED2 off
EOS
printf 'expect "pentru modul camera"\nexpect "<never> & \\"printed\\"" 500\nexpect-led LED1 on\n' >"$ex/timeout.script"
printf 'fail-on "Decizie: Dog"\nexpect "pentru modul camera"\n+100 tap PB1\nexpect "Mod test"\n+200 tap PB1\nexpect "Decizie: "\n+100 tap PB1\nexpect "Decizie: " 2000\n' >"$ex/failon.script"
printf 'expect "pentru modul camera"\n+100 tap PB1\nexpect "Mod test"\n+50 expect-led LED2 on\n' >"$ex/led.script"
printf 'expect "pentru modul camera"\n+100 expect-screen title-nudged.png 4\n' >"$ex/nudged.script"
printf 'expect "pentru modul camera"\nphoto missing.png\nexpect "Mod test"\n' >"$ex/error.script"
printf 'expect "\001\377" 10\n' >"$ex/bytes.script"
printf 'expect "pentru modul camera"\nexpect-screen title-top.png 0 0 0 320 20\n' >"$ex/size.script"
printf 'expect-led LED3 on\n' >"$ex/bad-led.script"
printf 'expect-screen title.png 0 300 0 40 10\n' >"$ex/bad-region.script"
# A JUnit report as python's XML parser reads it: a line per case (name |
# outcome ; message ; virtual seconds), then the outcomes in order.
junit_summary() {
    /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
outcomes = []
for case in suite.iter("testcase"):
    o = next(iter(case), None)
    outcomes.append("passed" if o is None else o.tag)
    print(" ; ".join([case.get("name"), outcomes[-1], "" if o is None else o.get("message"), case.get("time")]))
counts = " ".join(suite.get(k) for k in ("tests", "failures", "errors", "skipped"))
print(str(len(outcomes)) + " cases: " + ", ".join(outcomes) + " (tests failures errors skipped: " + counts + ")")' "$1"
}
export -f junit_summary
# The panel and the differences an expect-screen failure leaves.
diff_images() {
    /usr/bin/python3 -c 'from PIL import Image
a, d, t = (Image.open(f).convert("RGB") for f in ("shots/title-nudged-actual.png", "shots/title-nudged-diff.png", "expect/title.png"))
red = [(x, y) for y in range(d.height) for x in range(d.width) if d.getpixel((x, y)) == (255, 0, 0)]
print(("the actual picture is the screen" if a.tobytes() == t.tobytes() else "the actual picture differs") + f"; red: {red}")'
}
export -f diff_images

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
a photo stored sideways with EXIF orientation is classified upright | 0 | ^1 result for both: Dog | "$vboard" classify exif | awk '/png/ {print $2, $4, $6}' | uniq | awk 'END {print NR " result for both: " $1}'
subfolders named Cats and Dogs label their photos | 0 | ^2 labelled photos: accuracy | "$vboard" classify set20
files that are not photos are counted and listed | 0 | ^1 file skipped \(not photos by their names\): set20/notes\.webp$ | "$vboard" classify set20
a folder with no photos is named, status 3 | 3 | ^vboard: no photos in empty$ | "$vboard" classify empty
unlabelled photos get their decisions counted | 0 | ^3 unlabelled photos: Cat [0-9]+, Dog [0-9]+, Unknown [0-9]+$ | "$vboard" classify unl many/000.png
the result columns line up under long names | 0 | ^1$ | "$vboard" classify set20 unl | awk '/ ms$/ { match($0, / (Cat|Dog|Unknown) +Cat +[0-9.]+%/); print RSTART }' | sort -u | wc -l
the JSON confusion matrix names its columns | 0 | ^\['Cat', 'Dog', 'Unknown'\]$ | "$vboard" classify --json set20 | /usr/bin/python3 -c "import json, sys; print(json.load(sys.stdin)['summary']['confusion']['columns'])"
--workers 2 gives the output and transcript of --workers 1 | 0 | ^same$ | "$vboard" classify --workers 1 --out w1 set20 unl many/00[0-4].png >w1.txt 2>&1; "$vboard" classify --workers 2 --out w2 set20 unl many/00[0-4].png >w2.txt 2>&1; cmp w1.txt w2.txt && cmp w1/console.txt w2/console.txt && echo same
--workers takes a count of processes | 2 | bad worker count '0' | "$vboard" classify --workers 0 set20
Ctrl-C during classify --json leaves valid JSON, listing the photos not done | 0 | ^valid JSON with [0-9]+ photos done and the [0-9]+ others listed, status 130$ | interrupt_json
a subcommand after an option is taken | 0 | ^unl/b\.png +[A-Z][a-z]+ +Cat | "$vboard" --quiet classify unl/b.png
--press takes PB1 as scripts do | 0 | ^Mod test | "$vboard" --no-stdin --press PB1 3000 50 --time-limit 3300
a bad --press says what it takes | 2 | a button \(PB1, PB2, or 1, 2\) | "$vboard" --press PB3 3000 50
a terminal with nothing typed does not hold the run | 0 | no typed line is pending: the run ends | on_terminal "$vboard" --quiet --press 1 3000 50
--camera alone says the demo does not use it | 2 | --camera does not change the demo | "$vboard" --camera set20/Dogs/b.png
classify with a time limit says what was not done | 3 | ^2 photos not classified: the time limit of 100\.000 ms | "$vboard" classify --time-limit 100 set20
--out without a script claims no screenshots | 0 | ^vboard: in o1/: console\.txt$ | "$vboard" --no-stdin --time-limit 100 --out o1
--out says why it cannot make the folder | 2 | ^vboard: cannot create the folder a-file/x: | "$vboard" --out a-file/x
a .webp given by name says what it is | 3 | unl/a\.webp: unsupported format: webp | "$vboard" classify unl/a.webp
a screenshot that cannot be written stops the run at its step | 3 | nowhere\.script:2: cannot write .*no-such-folder/shot\.png$ | "$vboard" run --script nowhere.script
a screenshot must be a PNG | 2 | jpg\.script:2: a screenshot is a PNG file | "$vboard" run --script jpg.script
--elf with a folder says it is one | 2 | ^vboard: set20: a folder, not a chip image | "$vboard" --elf set20
--elf "" is not the host build | 2 | ^vboard: --elf needs a value, not an empty one$ | "$vboard" --elf ""
a flag is not taken for the value before it | 2 | ^vboard: --out needs a value before the option --quiet$ | "$vboard" --out --quiet; s=$?; test ! -e ./--quiet && exit $s
a value missing at the end is named | 2 | ^vboard: --console needs a value$ | "$vboard" --console
run --script with a folder says so | 2 | ^vboard: \.: a folder, not a script$ | "$vboard" run --script .
a time limit beyond what a run can count is refused | 2 | bad time limit '99999999999999999999999' \(milliseconds expected, 0 to 1e9\) | "$vboard" --time-limit 99999999999999999999999
a script time of 20 digits is refused | 2 | script:1: bad time '@99999999999999999999' | printf '@99999999999999999999 tap PB1\n' >big.script; "$vboard" run --script big.script
one labelled photo is one photo | 0 | ^1 labelled photo: accuracy | "$vboard" classify set20/Dogs
an empty folder is not a photo that could not be classified | 3 | ^no photo counted$ | "$vboard" classify empty unl/b.png >e.txt 2>/dev/null; s=$?; grep -q "could not be classified" e.txt || echo no photo counted; exit $s
classify --json has the same keys whatever is labelled | 0 | ^same keys: errors photos skipped stopped summary unlabelled$ | "$vboard" classify --json set20 >l.json; "$vboard" classify --json unl/b.png >u.json; /usr/bin/python3 -c "import json; a, b = (sorted(json.load(open(f))) for f in ('l.json', 'u.json')); assert a == b, (a, b); print('same keys:', *a)"
a closed pipe on standard output ends the run with its traces written | 0 | ^status 141, a VCD with [1-9][0-9]* time stamps$ | "$vboard" --no-stdin --time-limit 2000 --vcd pipe.vcd | head -c 1 >/dev/null; echo "status ${PIPESTATUS[0]}, a VCD with $(grep -c '^#' pipe.vcd) time stamps"
a script's screenshot says where it went without --out | 0 | screenshots, where the script's paths lead .*: shot-here\.png$ | printf 'wait-for "pentru modul camera"\n+100 screenshot shot-here.png\n' >here.script; "$vboard" run --script here.script
--version names the commit | 0 | ^vboard, built from commit [0-9a-f]{7,} | "$vboard" --version
bash completion offers the options vboard --help lists | 0 | ^--vcd --vcd-signals --version$ | source "$repo/scripts/vboard-completion.bash"; COMP_WORDS=("$vboard" --v); COMP_CWORD=1; _vboard; echo "${COMPREPLY[@]}"
... the trace options among them | 0 | ^--time-limit --to --trace-io --trace-only$ | source "$repo/scripts/vboard-completion.bash"; COMP_WORDS=("$vboard" --t); COMP_CWORD=1; _vboard; echo "${COMPREPLY[@]}"
--json outside classify says where it goes | 2 | --json goes with classify | "$vboard" --json
--window without a display says so, and only vboard speaks | 2 | ^vboard: cannot open a window: no display to show it on | env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$vboard" --window --time-limit 10 2>&1 | head -1; exit ${PIPESTATUS[0]}
expectations that hold pass: console, LEDs, screen, regions, tolerance | 0 | ^10 cases: (passed, ){9}passed \(tests failures errors skipped: 10 0 0 0\)$ | "$vboard" run --script expect/pass.script --junit pass.xml; s=$?; junit_summary pass.xml; exit $s
an expect that times out fails the run with status 4, naming its line | 4 | ^vboard: expect/timeout\.script:2: failed expectation: no console line with "<never> & "printed"" within 500 ms$ | "$vboard" run --script expect/timeout.script --junit timeout.xml
its JUnit case is a failure with the message, its name escaped | 0 | ^expect/timeout\.script:2 expect "<never> & \\"printed\\"" 500 ; failure ; no console line with "<never> & "printed"" within 500 ms ; 0\.500000$ | "$vboard" run --script expect/timeout.script --junit timeout.xml 2>/dev/null >&2; junit_summary timeout.xml
the run stops there: the expectation after it is skipped | 0 | ^3 cases: passed, failure, skipped \(tests failures errors skipped: 3 1 0 1\)$ | "$vboard" run --script expect/timeout.script --junit timeout.xml 2>/dev/null >&2; junit_summary timeout.xml
a control character and a byte that is not UTF-8 still make valid XML | 0 | ^expect/bytes\.script:1 expect "\?\?" 10 ; failure ; no console line with "\?\?" within 10 ms | "$vboard" run --script expect/bytes.script --junit bytes.xml 2>/dev/null >&2; junit_summary bytes.xml
a run ending before its expectations are checked fails | 4 | ^vboard: expect/pass\.script:2: failed expectation: the run ended at 1000\.000 ms \(virtual\) before it was checked$ | "$vboard" run --script expect/pass.script --time-limit 1000
a run ending on a script error reports the next expectation as an error | 0 | ^expect/error\.script:3 expect "Mod test" ; error ; the run ended with status 3 before this expectation was checked | "$vboard" run --script expect/error.script --junit error.xml 2>/dev/null >&2; test $? -eq 3 && junit_summary error.xml
fail-on fails the run at the first console line with its text | 4 | ^vboard: expect/failon\.script:1: failed expectation: the console printed "Decizie: Dog" | "$vboard" run --script expect/failon.script
expect-led on fails when the LED is dark | 4 | ^vboard: expect/led\.script:4: failed expectation: LED2 is off, not on$ | "$vboard" run --script expect/led.script
expect-screen beyond its tolerance fails, saying where | 4 | ^vboard: expect/nudged\.script:2: failed expectation: 1 pixel differs from expect/title-nudged\.png by more than 4 \(the most, 5, at 10,20\) | "$vboard" run --script expect/nudged.script --out shots
expect-screen writes the panel and its differences beside the screenshots | 0 | ^the actual picture is the screen; red: \[\(10, 20\)\]$ | "$vboard" run --script expect/nudged.script --out shots 2>/dev/null >&2; diff_images
a reference neither of the screen's nor of the region's size fails, saying so | 4 | title-top\.png: it is 320x40, neither the screen \(320x240\) nor the region \(320x20\); the panel is in shots/title-top-actual\.png$ | "$vboard" run --script expect/size.script --out shots
expect-led takes LED1 or LED2 | 2 | bad-led\.script:1: expect-led needs LED1 or LED2, then on or off | "$vboard" run --script expect/bad-led.script
an expect-screen region must lie on the screen | 2 | bad-region\.script:1: bad region | "$vboard" run --script expect/bad-region.script
--junit goes with a script | 2 | --junit goes with a script | "$vboard" --junit x.xml
--trace-io logs the UART0 set-up write with its block, register and value | 0 | ^ +[0-9]+\.[0-9]{6} w32 UART0\.CTRL +0x00020000 -$ | "$vboard" --no-stdin --time-limit 20 --quiet --trace-io io.log >/dev/null && grep -m1 ' w32 UART0\.CTRL ' io.log
--trace-only keeps the blocks, registers and address ranges it names, any case | 0 | ^(GCR\.[A-Z0-9]+ )+UART0\.CTRL $ | "$vboard" --no-stdin --time-limit 20 --quiet --trace-io only.log --trace-only uart0.ctrl,0x40000000-0x40000FFF >/dev/null && awk 'NR > 1 { print $3 }' only.log | sort -u | tr '\n' ' '
--from and --to keep the accesses of the full log within the window | 0 | ^the full log's [1-9][0-9]* lines from 10 to 20 ms$ | "$vboard" --no-stdin --time-limit 30 --quiet --trace-io full.log >/dev/null; "$vboard" --no-stdin --time-limit 30 --quiet --trace-io win.log --from 10 --to 20 >/dev/null; awk 'NR == 1 || ($1 >= 10 && $1 <= 20)' full.log | cmp - win.log && echo "the full log's $(($(wc -l <win.log) - 1)) lines from 10 to 20 ms"
--trace-only -ITEM leaves a block or register out, the rest kept | 0 | ^0 of SPI0 or GCR\.CLKCTRL; GCR [1-9][0-9]*, UART0 [1-9][0-9]*$ | "$vboard" --no-stdin --time-limit 30 --quiet --trace-io out.log --trace-only -SPI0,-GCR.CLKCTRL >/dev/null && awk 'NR > 1 { split($3, r, "."); n[r[1]]++ } $3 == "GCR.CLKCTRL" { c++ } END { print n["SPI0"] + c " of SPI0 or GCR.CLKCTRL; GCR " n["GCR"] ", UART0 " n["UART0"] }' out.log
a --trace-only item that names nothing is refused, listing the blocks | 2 | 'FOO' is no block, register or address \(0x\.\.\.\) \(the blocks: SysTick, NVIC | "$vboard" --trace-io x.log --trace-only FOO
a register the block does not have is named | 2 | ^vboard: --trace-only: SPI0 has no register 'NOPE'$ | "$vboard" --trace-io x.log --trace-only SPI0.NOPE
--from and --to go with a trace | 2 | ^vboard: --from and --to go with --trace-io FILE or --vcd FILE$ | "$vboard" --from 100
a failed expectation says when, and the console's last line | 4 | ^vboard: at 2[0-9]{3}\.[0-9]{3} ms \(virtual\); the console's last line: "Apasa PB2\(SW2\), apoi apasa PB1\(SW1\) pentru modul camera "$ | "$vboard" run --script expect/timeout.script
the JUnit report holds the console in system-out and the failure's context | 0 | ^system-out is the console \([0-9]+ lines\); the failure: at 2[0-9]{3}\.[0-9]{3} ms \(virtual\); the console's last line | "$vboard" run --script expect/timeout.script --out jout --junit jout.xml >/dev/null 2>&1; /usr/bin/python3 -c "import xml.etree.ElementTree as ET; s = ET.parse('jout.xml').getroot().find('testsuite'); c = open('jout/console.txt', newline='').read().replace('\r\n', '\n').replace('\r', '\n'); assert s.find('system-out').text == c; print('system-out is the console (%d lines); the failure: %s' % (c.count('\n'), s.find('testcase/failure').text))"
EOT

check_summary
