#!/usr/bin/env bash
# The translation sources in translations/, kept current with the texts of the interface
# (every qsTr() in qml/ and tr() in src/) by lupdate.
#   scripts/translations.sh           updates every translations/*.ts file
#   scripts/translations.sh --check   changes nothing; fails when a .ts file is not what
#                                     lupdate would make of today's texts
#   scripts/translations.sh --unfinished
#                                     changes nothing; fails when a translation has a text
#                                     still to translate, and lists them
# harbour-sorvane.ts holds the texts alone; harbour-sorvane-<language>.ts one translation
# each. To start a new language: touch translations/harbour-sorvane-<language>.ts, then run
# this script. The build compiles them (lrelease) and installs them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=harbour-sorvane

lupdate=${LUPDATE:-}
if [ -z "$lupdate" ]; then
    for candidate in /usr/lib/qt5/bin/lupdate "$(command -v lupdate-qt5 || true)" "$(command -v lupdate || true)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then lupdate=$candidate; break; fi
    done
fi
[ -n "$lupdate" ] || { echo "lupdate not found (Debian package qttools5-dev-tools)" >&2; exit 2; }

mode=update
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    --unfinished) mode=unfinished ;;
    *) echo "usage: $0 [--check | --unfinished]" >&2; exit 2 ;;
esac

# Runs lupdate for each .ts file of folder $1: the texts file without a language, each
# translation with the language its name ends in.
update_folder() {
    local folder=$1 ts language
    for ts in "$folder/$name.ts" "$folder/$name"-*.ts; do
        [ -e "$ts" ] || continue
        language=()
        case "$(basename "$ts" .ts)" in
            # The texts as written, in English: only their plural forms are filled in.
            "$name") language=(-target-language en) ;;
            "$name"-*) language=(-target-language "${ts##*/$name-}"); language[1]=${language[1]%.ts} ;;
        esac
        # An empty file is a language just started: lupdate makes it anew.
        [ -s "$ts" ] || rm -f "$ts"
        (cd "$top" && "$lupdate" -silent -no-obsolete -locations none -extensions qml,js,cpp,h \
            -source-language en "${language[@]}" qml src -ts "$ts")
    done
}

case "$mode" in
    update)
        [ -e "$top/translations/$name.ts" ] || touch "$top/translations/$name.ts"
        update_folder "$top/translations"
        ;;
    check)
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        cp "$top"/translations/*.ts "$scratch"/
        update_folder "$scratch"
        # A text still to translate may hold lupdate's guess from the same text elsewhere;
        # the guess depends on what the file held before, so it does not count as stale.
        unguessed() {
            perl -0pe 's{<translation type="unfinished">.*?</translation>}{<translation type="unfinished"></translation>}gs' "$1"
        }
        stale=0
        for ts in "$top"/translations/*.ts; do
            if ! diff -u <(unguessed "$ts") <(unguessed "$scratch/$(basename "$ts")"); then
                echo "stale: translations/$(basename "$ts")" >&2
                stale=1
            fi
        done
        if [ "$stale" -ne 0 ]; then
            echo "The texts of the interface changed: run scripts/translations.sh and translate what it marks unfinished." >&2
            exit 1
        fi
        echo "translations are current: $(cd "$top/translations" && ls -- *.ts | tr '\n' ' ')"
        ;;
    unfinished)
        missing=0
        for ts in "$top/translations/$name"-*.ts; do
            [ -e "$ts" ] || continue
            count=$(grep -c 'type="unfinished"' "$ts" || true)
            if [ "$count" -ne 0 ]; then
                echo "translations/$(basename "$ts"): $count texts to translate:" >&2
                grep -B2 'type="unfinished"' "$ts" | sed -n 's/.*<source>\(.*\)<\/source>.*/    \1/p' >&2
                missing=1
            fi
        done
        [ "$missing" -eq 0 ] && echo "every translation is complete"
        exit "$missing"
        ;;
esac
