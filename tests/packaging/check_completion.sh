#!/bin/bash
# The installed bash completions offer the tools' options, only sound files
# (by extension, in any case) and folders, and nothing after a value option.
# usage: check_completion.sh PREFIX WORKDIR
set -u
prefix=$1 work=$2
dir=$prefix/share/bash-completion/completions
rm -rf "$work" && mkdir -p "$work/takes" && cd "$work" || exit 1
touch a.wav B.FLAC c.txt d.aiff notes
export PATH=$prefix/bin:$PATH
source "$dir/nimbrel-info" && source "$dir/nimbrel-meta" && source "$dir/nimbrel-scan" || exit 1

complete_line() {  # words... ; prints the sorted completions
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    case $1 in
        nimbrel-info) _nimbrel_info ;;
        nimbrel-meta) _nimbrel_meta ;;
        nimbrel-scan) _nimbrel_scan ;;
    esac
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

fail=0
expect() {  # expected, words...
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    if [ "$got" != "$want" ]; then
        echo "completing '$*': got '$got', want '$want'"
        fail=1
    fi
}
expect "--broadcast " nimbrel-info --br
expect "B.FLAC a.wav d.aiff takes/ " nimbrel-info ""
expect "B.FLAC a.wav d.aiff takes/ " nimbrel-info --cart ""
expect "--title " nimbrel-meta --tit
expect "" nimbrel-meta --title ""
expect "B.FLAC a.wav d.aiff takes/ " nimbrel-meta --title x ""
expect "--loudness " nimbrel-scan --lou
expect "" nimbrel-scan -j ""
expect "B.FLAC a.wav d.aiff takes/ " nimbrel-scan -r ""
exit $fail
