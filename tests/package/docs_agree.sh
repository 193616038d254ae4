#!/usr/bin/env bash
# What the documents say about the programs agrees with the programs: each
# manual page and docs/operations.md's options table name the options that
# --help lists, no more and no fewer; --help speaks Spanish only; the pages
# render in the C locale; the metrics table names every way in.
#   docs_agree.sh SOURCE-FOLDER PROGRAM...
set -uo pipefail
source_folder=$1
shift
source "$source_folder/scripts/xwindows.sh"
operations=$source_folder/docs/operations.md

# The long options that begin the lines of --help.
help_options() {
    QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$1" --help \
        | grep -oE '^ +(-[^ ,]+, )*--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u
}

# The long options the page's OPTIONS section names in its bold lines.
page_options() {
    sed -n '/^\.SH OPCIONES/,/^\.SH /p' "$1" | grep -E '^\.B[IR]? ' \
        | grep -oE '\\-\\-[a-z\\-]+' | tr -d '\\' | sort -u
}

# The long options of the rows of docs/operations.md's options table that
# are the program's ("all" or its name in the first column).
table_options() {
    sed -n '/^## Command-line options/,/^## /p' "$operations" | grep -E '^\| ' | sed 's/\\|/ /g' \
        | awk -F'|' -v program="\`$1\`" 'index($2, program) || $2 ~ /^ all /' \
        | cut -d'|' -f3 | grep -oE -- '--[a-z-]+' | sort -u
}

# Every option of "help" in "other", and nothing more.
agree() {
    local what=$1 from_help=$2 other=$3
    local missing extra
    missing=$(comm -23 <(echo "$from_help") <(echo "$other") | tr '\n' ' ')
    extra=$(comm -13 <(echo "$from_help") <(echo "$other") | tr '\n' ' ')
    lum_check "$what names every option of --help${missing:+ (not: $missing)}" test -z "$missing"
    lum_check "$what names no option --help lacks${extra:+ (these: $extra)}" test -z "$extra"
}

for binary in "$@"; do
    program=$(basename "$binary")
    page=$source_folder/docs/man/$program.1
    from_help=$(help_options "$binary")
    lum_check "$program --help lists options" test -n "$from_help"
    agree "$program.1" "$from_help" "$(page_options "$page")"
    agree "operations.md's table for $program" "$from_help" "$(table_options "$program")"
    english=$(QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$binary" --help \
        | grep -E 'Displays|[Oo]ptions|the |[Ii]nformation' | tr -s ' ')
    lum_check "$program --help is all Spanish${english:+ (not: $english)}" test -z "$english"
    if command -v man >/dev/null; then
        warnings=$(LANG=C LC_ALL=C MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
        lum_check "$program.1 renders in the C locale${warnings:+ ($warnings)}" test -z "$warnings"
    elif [ "${CI:-}" = true ]; then
        lum_check "man is installed (man-db)" false
    fi
done

# The synopsis of the commands that ask the running station names --port:
# a station is found by its port.
lumstation_page=$source_folder/docs/man/lumstation.1
for option in send status away; do
    block=$(awk '/^\.SY/{block=""} {block=block $0 "\n"} /^\.YS/{print block}' \
        "$lumstation_page" | awk -v RS='' -v option="--$option" \
        '{gsub(/\\-/, "-")} index($0, option)')
    lum_check "lumstation.1's synopsis of --$option names --port" grep -q -- '--port' \
        <<<"$block"
done

# The metrics' ways in: each word the station's code gives a way in
# (wayWord() in command_source.cpp) is in docs/usage.md's list.
ways_doc=$(grep -F 'lum_commands_relayed_total{way=' "$source_folder/docs/usage.md" \
    | grep -oE '`[a-z]+`' | tr -d '`' | sort -u)
ways_code=$(grep -oE 'return u"[a-z]+"' "$source_folder/station/core/command_source.cpp" \
    | grep -oE '[a-z]+"$' | tr -d '"' | sort -u)
lum_check "command_source.cpp names the ways in" test -n "$ways_code"
missing_ways=$(comm -23 <(echo "$ways_code") <(echo "$ways_doc") | tr '\n' ' ' | sed 's/ *$//')
lum_check "usage.md's metrics table names every way in${missing_ways:+ (not: $missing_ways)}" \
    test -z "$missing_ways"
lum_summary
