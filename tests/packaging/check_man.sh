#!/bin/sh
# Every installed man page renders, and groff warns about none of them.
# usage: check_man.sh PREFIX
set -eu
pages=$(find "$1/share/man" -type f)
[ -n "$pages" ] || { echo "no man pages installed" >&2; exit 1; }
for want in man1/nimbrel-info.1 man1/nimbrel-meta.1 man3/nimbrel.3; do
    [ -f "$1/share/man/$want" ] || { echo "missing $want" >&2; exit 1; }
done
status=0
for p in $pages; do
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$p" 2>&1 >/dev/null) || status=1
    if [ -n "$warnings" ]; then
        echo "$p: $warnings"
        status=1
    fi
    MANWIDTH=80 man -E UTF-8 -l "$p" 2>/dev/null | grep -q NAME || { echo "$p: renders no NAME section"; status=1; }
done
# Every long option a tool's usage text names is described in its page.
for tool in nimbrel-info nimbrel-meta nimbrel-scan; do
    [ -x "$1/bin/$tool" ] || continue
    page=$(find "$1/share/man/man1" -name "$tool.1*" | head -n 1)
    # the page's source: rendered text may hyphenate a long option
    text=$(case $page in *.gz) zcat "$page" ;; *) cat "$page" ;; esac | sed 's/\\//g')
    for opt in $("$1/bin/$tool" --help 2>/dev/null | grep -Eo -- '--[a-z0-9][a-z0-9-]*' | sort -u); do
        printf '%s\n' "$text" | grep -q -- "$opt" || { echo "$page: no $opt"; status=1; }
    done
done
exit $status
