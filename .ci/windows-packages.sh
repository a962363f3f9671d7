#!/usr/bin/env bash
# The Windows packages of build/windows: the .msi (built with wixl) and the zip hold the
# Windows layout; the .msi installs headless under Wine, the installed krd418.exe converts
# the sample, the installed job script krd418-job.cmd runs under Wine's cmd with a success,
# with the sample's bytes after its last record (a warning, or with KRD418_TRAILING_BYTES=fail
# a failure), with a bad command line (krd418's message on a line of its own) and with two
# other failures (one with krd418-inspect's report of why), and the .msi uninstalls, leaving
# no folder behind.
# Run by .ci/windows.sh, with WINEPREFIX set up and a wineserver running.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
: "${WINEPREFIX:?run from .ci/windows.sh}"

version=$(sed -n 's/^project(krd418 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
msi=build/windows/krd418-$version-x64.msi
folder="$WINEPREFIX/drive_c/Program Files/krd418"

passed=0
pass() { passed=$((passed + 1)); }
fail() {
    echo "windows-packages.sh: FAILED: $*" >&2
    echo "windows packages: $passed passed, 1 failed"
    exit 1
}

scratch=$(mktemp -d)
installed=no
cleanup() {
    if [[ $installed == yes ]]; then wine msiexec /x "$msi" /qn >/dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# The layout both packages must have, written out here rather than taken from the install
# rules under test.
{
    printf '%s\n' LICENSE.txt README.txt examples/krd418-job.cmd examples/krd418-job.ps1 \
        examples/sample.ebc examples/sample.sjis krd418.exe krd418.html krd418.txt
    [[ ! -e build/windows/krd418-inspect.exe ]] ||
        printf '%s\n' krd418-inspect.exe krd418-inspect.html krd418-inspect.txt
    [[ ! -e build/windows/krd418-parallel.exe ]] ||
        printf '%s\n' krd418-parallel.exe krd418-parallel.html krd418-parallel.txt
    [[ ! -e build/windows/krd418-convert.exe ]] ||
        printf '%s\n' krd418-convert.exe krd418-convert.html krd418-convert.txt
} | LC_ALL=C sort >"$scratch/layout"

rm -f "$msi"
cmake --build build/windows --target krd418_msi >/dev/null
[[ -f $msi ]] || fail "no $msi"
pass
rm -rf build/windows/packages
(cd build/windows && cpack -G ZIP -B packages >/dev/null)
zip=build/windows/packages/krd418-$version-win64.zip
[[ -f $zip ]] || fail "no $zip"
# The zip holds one folder named after the package, with the layout inside.
cmake -E tar tf "$zip" | sed -n "s|^krd418-$version-win64/||p" | grep -v '/$' | grep . |
    LC_ALL=C sort >"$scratch/zip-layout"
diff "$scratch/layout" "$scratch/zip-layout" >&2 || fail "the zip's files differ (< wanted, > found)"
pass

[[ ! -e $folder ]] || fail "$folder exists before installing"
wine msiexec /i "$msi" /qn || fail "msiexec /i exited with $?"
installed=yes
(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/msi-layout"
diff "$scratch/layout" "$scratch/msi-layout" >&2 ||
    fail "the installed files differ (< wanted, > found)"
pass
for text in README.txt LICENSE.txt krd418.txt examples/krd418-job.cmd examples/krd418-job.ps1; do
    [[ $(tr -cd '\n' <"$folder/$text" | wc -c) == $(tr -cd '\r' <"$folder/$text" | wc -c) ]] ||
        fail "$text does not have CRLF line ends"
done
grep -q '^<title>KRD418</title>$' "$folder/krd418.html" || fail "krd418.html is not the manual"
grep -q '^SYNOPSIS' "$folder/krd418.txt" || fail "krd418.txt is not the manual"
grep -q 'Copyright (c) 2026 the krd418 authors' "$folder/LICENSE.txt" || fail "LICENSE.txt"
pass

# The installed program on the sample: exit status 1 (success), nothing printed.
status=0
wine 'C:\Program Files\krd418\krd418.exe' 'C:\Program Files\krd418\examples\sample.ebc' \
    "Z:${scratch//\//\\}\\installed.out" S40 /8-12 /24-10 \
    </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[[ $status == 1 ]] || fail "the installed krd418.exe exited with $status, not 1"
[[ ! -s $scratch/stdout && ! -s $scratch/stderr ]] || fail "the installed krd418.exe printed"
cmp "$scratch/installed.out" examples/sample.sjis || fail "the installed program's output"
pass

# The job script as a scheduler runs it: cmd /c, from the installed examples folder, with
# krd418.exe found one folder up. It ends with 0 on success and 1 on failure.
job() {
    local status=0
    (cd "$folder" && wine cmd /c 'examples\krd418-job.cmd' "$@" </dev/null \
        >"$scratch/stdout" 2>"$scratch/stderr") || status=$?
    echo "$status"
}
out="Z:${scratch//\//\\}\\job.out"
status=$(job 'examples\sample.ebc' "$out" S40 /8-12 /24-10)
[[ $status == 0 ]] || fail "krd418-job.cmd on the sample ended with $status, not 0"
cmp "$scratch/job.out" examples/sample.sjis || fail "krd418-job.cmd's output differs"
grep -q '^krd418-job: converted' "$scratch/stdout" || fail "krd418-job.cmd said: $(cat "$scratch/stdout")"
# The sample's 12 bytes after its last whole record: converted, with a warning and the report.
warning="krd418: warning: examples\\sample.ebc holds 212 bytes, not a whole number of 40-byte records: the last 12 bytes were not converted"
tr -d '\r' <"$scratch/stderr" | grep -qxF -- "$warning" || fail "krd418-job.cmd gave no warning: $(cat "$scratch/stderr")"
grep -q 'trailing-bytes (12)' "$scratch/stderr" || fail "krd418-job.cmd gave no report: $(cat "$scratch/stderr")"
pass
# KRD418_TRAILING_BYTES=fail makes that a failure; a length with leading zeros is the same.
status=$(KRD418_TRAILING_BYTES=fail job 'examples\sample.ebc' "$out" S0040 /8-12 /24-10)
[[ $status == 1 ]] || fail "krd418-job.cmd with KRD418_TRAILING_BYTES=fail ended with $status, not 1"
tr -d '\r' <"$scratch/stderr" | grep -qxF -- "$warning" || fail "krd418-job.cmd gave no warning: $(cat "$scratch/stderr")"
# Whole records only: converted without a word on standard error.
head -c 200 examples/sample.ebc >"$scratch/whole.ebc"
status=$(job "Z:${scratch//\//\\}\\whole.ebc" "$out" S40 /8-12 /24-10)
[[ $status == 0 && ! -s $scratch/stderr ]] || fail "krd418-job.cmd on whole records: $status, $(cat "$scratch/stderr")"
cmp "$scratch/job.out" examples/sample.sjis || fail "krd418-job.cmd's output differs"
# A bad command line: krd418's message (Shift_JIS, as code page 932 shows it) on a line of
# its own, before the report.
status=$(job 'examples\sample.ebc' "$out" 40)
[[ $status == 1 ]] || fail "krd418-job.cmd on a bad command line ended with $status, not 1"
message=$(printf '%s' 'レコードサイズのオプションが不正です（KRD418）' | iconv -f UTF-8 -t SHIFT_JIS)
tr -d '\r' <"$scratch/stderr" | LC_ALL=C grep -qxF -- "$message" ||
    fail "krd418-job.cmd: no line with krd418's message: $(cat -A "$scratch/stderr" | head -5)"
pass
# krd418 fails (exit 0): the input is missing.
status=$(job 'examples\missing.ebc' "Z:${scratch//\//\\}\\missing.out" S40)
[[ $status == 1 ]] || fail "krd418-job.cmd on a missing input ended with $status, not 1"
[[ ! -e $scratch/missing.out ]] || fail "krd418-job.cmd created the output of a missing input"
grep -q '^krd418-job: converting .* failed' "$scratch/stderr" || fail "krd418-job.cmd's message"
# With the report of why, from the installed krd418-inspect.exe beside krd418.exe.
if [[ -e build/windows/krd418-inspect.exe ]]; then
    grep -q 'problem input-missing' "$scratch/stderr" ||
        fail "krd418-job.cmd gave no report of why: $(cat "$scratch/stderr")"
fi
pass
# cmd cannot find the program (errorlevel 9009, which "if errorlevel 1" alone takes for 1).
status=$(KRD418='C:\nowhere\krd418.exe' job 'examples\sample.ebc' "Z:${scratch//\//\\}\\none.out" S40)
[[ $status == 1 ]] || fail "krd418-job.cmd with no program ended with $status, not 1"
pass

wine msiexec /x "$msi" /qn || fail "msiexec /x exited with $?"
installed=no
[[ ! -e $folder ]] || fail "msiexec /x left $folder"
pass
echo "windows-packages.sh: the .msi and the zip hold the Windows layout; the .msi installs, runs the sample and the job script, and uninstalls"
echo "windows packages: $passed passed, 0 failed"
