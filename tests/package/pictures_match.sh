#!/usr/bin/env bash
# The shipped pictures and icons are what tools/paint_pictures draws: it is
# run into a scratch folder and every file it makes must equal the one in
# assets/, and every file in assets/ must have been made. A picture equals
# byte for byte or, where Qt's drawing took another processor's path (its
# AVX-512 and SSE code round a few edge pixels one level apart), pixel for
# pixel within 1% of each channel's range.
#   pictures_match.sh PAINT_PICTURES SOURCE_DIR
set -uo pipefail
painter=$1
assets=$2/assets
run=$(mktemp -d /tmp/lum-pictures.XXXXXX)
trap 'rm -rf "$run"' EXIT

if ! "$painter" "$run/pictures" "$run/icons" >"$run/painter.out" 2>&1; then
    echo "FAIL: paint_pictures ended with an error:"
    sed 's/^/  /' "$run/painter.out"
    exit 1
fi
# same_picture A B: the pixels that differ by more than the rounding, none.
same_picture() {
    case "$1" in *.png | *.jpg | *.bmp) ;; *) return 1 ;; esac
    local differing
    differing=$(compare -metric AE -fuzz 1% "$1" "$2" null: 2>&1) || true
    [ "$differing" = 0 ]
}
status=0
while IFS= read -r file; do
    if ! cmp -s "$run/$file" "$assets/$file" && ! same_picture "$run/$file" "$assets/$file"; then
        echo "FAIL: $file differs from assets/$file (rerun tools/paint_pictures, see its README)"
        status=1
    fi
done < <(cd "$run" && find pictures icons -type f | sort)
while IFS= read -r file; do
    [ -e "$run/$file" ] || { echo "FAIL: assets/$file is not drawn by paint_pictures"; status=1; }
done < <(cd "$assets" && find pictures icons -type f | sort)
[ "$status" = 0 ] && echo "PASS: $(cd "$run" && find pictures icons -type f | wc -l) files equal assets/"
exit $status
