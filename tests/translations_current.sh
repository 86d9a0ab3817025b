#!/bin/sh
# Whether the translations hold every text of the sources as it is now, and nothing else: lupdate
# run on a copy of each leaves it as it is.
#   tests/translations_current.sh LUPDATE SOURCE_DIR WORK_DIR
set -eu
lupdate=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
status=0
for ts in "$source"/translations/*.ts; do
    copy=$work/$(basename "$ts")
    cp "$ts" "$copy"
    (cd "$source" && "$lupdate" -silent -no-obsolete -locations none src -ts "$copy")
    if ! cmp -s "$ts" "$copy"; then
        echo "$ts differs from the sources' texts (new, changed or gone):" >&2
        diff -u "$ts" "$copy" >&2 || true
        echo "Run: cmake --build BUILD --target update_translations, then translate" >&2
        status=1
    fi
done
rm -rf "$work"
exit $status
