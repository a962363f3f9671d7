#!/usr/bin/env bash
# The shell completion of packaging/completion/: the bash file sourced in a plain bash (no
# bash-completion package needed), each program's completion function called as readline
# calls it (COMP_WORDS, COMP_CWORD) on a table of command lines, its COMPREPLY compared, and
# whether it asked for no space after S; the zsh file read by zsh for its syntax.
#
#   tests/completion_test.sh [SOURCE_DIR]
#
# Exits 0 when every check holds, 1 otherwise; zsh missing skips its check (77 for CTest if
# nothing else failed), unless KRD418_ALL_SUITES=1, which makes that a failure.
set -uo pipefail

source_dir=$(realpath "${1:-$(dirname "$0")/..}")
completion=$source_dir/packaging/completion
scratch=$(mktemp -d "${TMPDIR:-/tmp}/krd418-completion-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# The folder completed in: two inputs, a file whose name starts with S, a folder.
cd "$scratch" && touch a.ebc b.ebc S80.ebc && mkdir dir

# Each case: the program, the words after it (the last is the one completed, '' for an empty
# one), and the replies, sorted, with "+nospace" when the program asked for no space after.
cases=(
    "krd418|''|S80.ebc a.ebc b.ebc dir"
    "krd418|a|a.ebc"
    "krd418|a.ebc b|b.ebc"
    "krd418|a.ebc out ''|S +nospace"
    "krd418|a.ebc out S|S +nospace"
    "krd418|a.ebc out S8|"
    "krd418|a.ebc out S80 ''|"
    "krd418|a.ebc out S80 /8-12 ''|"
    "krd418|--|"
    "krd418-inspect|--|-- --fail-on --help --json --long-run --show --version"
    "krd418-inspect|--s|--show"
    "krd418-inspect|--show ''|"
    "krd418-inspect|--show 3 ''|S80.ebc a.ebc b.ebc dir"
    "krd418-inspect|--json a.ebc ''|S S80.ebc a.ebc b.ebc dir"
    "krd418-inspect|--json a.ebc S|S S80.ebc"
    "krd418-inspect|a.ebc S80 ''|"
    "krd418-inspect|a.ebc out ''|S +nospace"
    "krd418-inspect|a.ebc out S80 /8-12 ''|"
    "krd418-inspect|-- --json ''|S S80.ebc a.ebc b.ebc dir"
    "krd418-inspect|a.ebc --|"
    "krd418-parallel|-|-- --help --progress --version -j"
    "krd418-parallel|-j ''|"
    "krd418-parallel|-j 4 ''|S80.ebc a.ebc b.ebc dir"
    "krd418-parallel|-j 4 a.ebc out ''|S +nospace"
    "krd418-parallel|-- -j ''|S80.ebc a.ebc b.ebc dir"
    "krd418-convert|-|-- --binary --code --gaiji --help --mapping --output-records --progress --records --shift-codes --strict --substitute --target --version -j"
    "krd418-convert|--code ''|ibm1390 ibm1399 ibm5026 ibm5035 ibm930 ibm939 krd418"
    "krd418-convert|--code ibm93|ibm930 ibm939"
    "krd418-convert|--target ''|cp932 shift_jis"
    "krd418-convert|--shift-codes d|drop"
    "krd418-convert|--mapping ''|ibm microsoft"
    "krd418-convert|--gaiji ''|S80.ebc a.ebc b.ebc dir"
    "krd418-convert|--binary ''|"
    "krd418-convert|--code ibm930 --binary /0-4 --strict ''|S80.ebc a.ebc b.ebc dir"
    "krd418-convert|--records ''|auto bdw be2 be4 fixed: le2 le4 rdw rdw-data rdw-le vbs vbs-bdw"
    "krd418-convert|--records r|rdw rdw-data rdw-le"
    "krd418-convert|--records f|fixed: +nospace"
    "krd418-convert|--output-records ''|crlf fixed: lf none rdw same"
    "krd418-convert|--records rdw ''|S80.ebc a.ebc b.ebc dir"
    "krd418-convert|a.ebc ''|S80.ebc a.ebc b.ebc dir"
    "krd418-convert|a.ebc out ''|"
    "krd418-convert|-j ''|"
    "krd418-convert|-j 2 --output-records lf a.ebc out /3-4 ''|"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r program words expected <<<"$case"
    # compopt works only while readline completes; a stand-in notes what was asked.
    # shellcheck disable=SC2016
    got=$(bash --norc --noprofile -c '
        compopt() { [[ $* == *nospace* ]] && nospace=" +nospace"; return 0; }
        . "$1"
        program=$2
        eval "COMP_WORDS=(\"\$program\" $3)"
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        function=$(complete -p "$program" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        nospace=
        "$function"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | grep . | tr "\n" " " | sed "s/ $//"
        printf "%s" "$nospace"' sh "$completion/krd418.bash" "$program" "$words" 2>&1)
    if [[ $got != "$expected" ]]; then
        echo "FAIL completing '$program $words': '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
done

# Installed under each program's name, the one file completes them all.
registered=$(bash --norc --noprofile -c '. "$1"; complete -p krd418 krd418-inspect krd418-parallel krd418-convert' sh "$completion/krd418.bash")
[[ $registered == $'complete -F _krd418 krd418\ncomplete -F _krd418_inspect krd418-inspect\ncomplete -F _krd418_parallel krd418-parallel\ncomplete -F _krd418_convert krd418-convert' ]] || {
    echo "FAIL the file registers: $registered" >&2
    failures=$((failures + 1))
}

zsh_status=0
if command -v zsh >/dev/null 2>&1; then
    zsh -n "$completion/_krd418" || {
        echo "FAIL zsh cannot read _krd418" >&2
        failures=$((failures + 1))
    }
    head -n 1 "$completion/_krd418" | grep -qx '#compdef krd418 krd418-inspect krd418-parallel krd418-convert' || {
        echo "FAIL _krd418 does not start with #compdef krd418 krd418-inspect krd418-parallel krd418-convert" >&2
        failures=$((failures + 1))
    }
elif [[ "${KRD418_ALL_SUITES:-0}" == 1 ]]; then
    echo "FAIL zsh is missing (Debian package zsh) and KRD418_ALL_SUITES=1" >&2
    failures=$((failures + 1))
else
    echo "SKIP zsh is missing (Debian package zsh): _krd418 not checked"
    zsh_status=77
fi

if ((failures > 0)); then
    echo "completion: $failures check(s) failed" >&2
    exit 1
fi
echo "completion: ${#cases[@]} command lines complete as expected"
exit "$zsh_status"
