# bash completion for krd418 and its companions. Installed as
# share/bash-completion/completions/<program> for each program, and can be sourced as it is.
#
# Every program takes a job's operands, INPUT OUTPUT S<record length> [/<start>-<length> ...],
# after options of its own. A companion is added with a function that names its options and
# calls _krd418_job, and a line `complete -F` for it at the end.

# _krd418_job VALUED PLAIN OUTPUT: completes the current word of a job's command line.
# VALUED lists the options that take a value (the next word, which is left alone), PLAIN the
# others; options come before the operands and -- ends them. OUTPUT is "optional" when the
# second operand may be the record length instead (krd418-inspect), "no-length" when the job
# has no record length (krd418-convert), else "required".
# INPUT and OUTPUT complete as file names, the record length as S, to be followed by digits.
_krd418_job() {
    local valued=" $1 " plain=$2 output=$3
    local cur=${COMP_WORDS[COMP_CWORD]} word i operands=0 options=yes length_seen=no
    COMPREPLY=()
    [[ -n $1$plain ]] || options=no
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $options == yes && $word == -- ]]; then
            options=no
        elif [[ $options == yes && $valued == *" $word "* ]]; then
            ((i + 1 == COMP_CWORD)) && return 0 # the option's value: a number
            ((i++))
        elif [[ $options == yes && $word == -* ]]; then
            :
        else
            options=no
            operands=$((operands + 1))
            if ((operands >= 2)) && [[ $word == S* ]]; then length_seen=yes; fi
        fi
    done

    if [[ $options == yes && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$1 $plain --" -- "$cur")
        return 0
    fi
    local files=no length=no
    case $((operands + 1)) in
    1) files=yes ;;
    2)
        files=yes
        [[ $output == optional ]] && length=yes
        ;;
    3) [[ $length_seen == no && $output != no-length ]] && length=yes ;;
    esac
    if [[ $files == yes ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    # S alone, with no space after it, so the length is typed straight on.
    if [[ $length == yes && ($cur == "" || $cur == S) ]]; then
        COMPREPLY+=(S)
        [[ $files == yes ]] || compopt -o nospace 2>/dev/null
    fi
    return 0
}

# krd418 INPUT OUTPUT S<record length> [/<start>-<length> ...]: no options.
_krd418() { _krd418_job "" "" required; }

# krd418-inspect [options] INPUT [OUTPUT] S<record length> [/<start>-<length> ...]
_krd418_inspect() { _krd418_job "--show --long-run --fail-on" "--json --help --version" optional; }

# krd418-parallel [options] INPUT OUTPUT S<record length> [/<start>-<length> ...]
_krd418_parallel() { _krd418_job "-j" "--progress --help --version" required; }

# krd418-convert [options] INPUT OUTPUT [/<start>-<length> ...]: the framings complete after
# --records and --output-records (fixed: with no space, for its size), the words of the host
# codes' options after theirs, and a file name after --gaiji.
_krd418_convert() {
    local cur=${COMP_WORDS[COMP_CWORD]} framings=
    case ${COMP_WORDS[COMP_CWORD - 1]} in
    --records) framings="auto rdw bdw vbs vbs-bdw rdw-data rdw-le be2 le2 be4 le4 fixed:" ;;
    --output-records) framings="same rdw none lf crlf fixed:" ;;
    --code) framings="krd418 ibm930 ibm939 ibm1390 ibm1399 ibm5026 ibm5035" ;;
    --target) framings="cp932 shift_jis" ;;
    --shift-codes) framings="blank drop" ;;
    --mapping) framings="ibm microsoft" ;;
    --gaiji)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
        ;;
    esac
    if [[ -n $framings ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$framings" -- "$cur")
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == fixed: ]] && compopt -o nospace 2>/dev/null
        return 0
    fi
    _krd418_job "--records --output-records -j --code --target --shift-codes --mapping \
--substitute --gaiji --binary" "--strict --progress --help --version" no-length
}

complete -F _krd418 krd418
complete -F _krd418_inspect krd418-inspect
complete -F _krd418_parallel krd418-parallel
complete -F _krd418_convert krd418-convert
