# bash completion for krd418 and its companions. Installed as
# share/bash-completion/completions/<program> for each program, and can be sourced as it is.
#
# Every program takes a job's operands, INPUT OUTPUT S<record length> [/<start>-<length> ...],
# after options of its own. A companion is added with a function that names its options and
# calls _krd418_job, and a line `complete -F` for it at the end.

# _krd418_job VALUED PLAIN OUTPUT: completes the current word of a job's command line.
# VALUED lists the options that take a value (the next word, which is left alone), PLAIN the
# others; options come before the operands and -- ends them. OUTPUT is "optional" when the
# second operand may be the record length instead (krd418-inspect), else "required".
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
    3) [[ $length_seen == no ]] && length=yes ;;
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

complete -F _krd418 krd418
complete -F _krd418_inspect krd418-inspect
complete -F _krd418_parallel krd418-parallel
