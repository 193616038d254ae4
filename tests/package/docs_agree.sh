#!/usr/bin/env bash
# Each program's manual page documents the options its --help lists, no
# more and no fewer.
#   docs_agree.sh SOURCE-FOLDER PROGRAM...
set -uo pipefail
source_folder=$1
shift
source "$source_folder/scripts/xwindows.sh"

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

for binary in "$@"; do
    program=$(basename "$binary")
    page=$source_folder/docs/man/$program.1
    from_help=$(help_options "$binary")
    from_page=$(page_options "$page")
    lum_check "$program --help lists options" test -n "$from_help"
    missing=$(comm -23 <(echo "$from_help") <(echo "$from_page") | tr '\n' ' ')
    extra=$(comm -13 <(echo "$from_help") <(echo "$from_page") | tr '\n' ' ')
    lum_check "$program.1 documents every option of --help${missing:+ (not: $missing)}" \
        test -z "$missing"
    lum_check "$program.1 documents no option --help lacks${extra:+ (these: $extra)}" \
        test -z "$extra"
done
lum_summary
