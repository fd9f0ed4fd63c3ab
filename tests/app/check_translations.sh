#!/usr/bin/env bash
# Checks that the translations cover the window's texts exactly: every text the sources mark for
# translation has its entry in each app/i18n/*.ts file, no entry is left without its translation
# or outlives its text, and no text outside tr() carries characters beyond ASCII (a Chinese
# text written without tr() would stay Chinese in every language).
#   check_translations.sh <path of lupdate> <repository root>
set -euo pipefail

lupdate="${1:?usage: check_translations.sh <lupdate> <repository root>}"
repo="${2:?usage: check_translations.sh <lupdate> <repository root>}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-ts-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0

shopt -s nullglob
ts_files=("$repo"/app/i18n/tarvo_*.ts)
((${#ts_files[@]})) || { echo "FAIL: no translation in app/i18n"; exit 1; }

# Every folder whose code may put a text before the user.
sources=()
for dir in controls html scan render app; do
  sources+=("$repo/$dir"/*.h "$repo/$dir"/*.cpp)
done

for ts in "${ts_files[@]}"; do
  name="$(basename "$ts")"
  cp "$ts" "$work/$name"
  # The same options as the build's update_translations target, so an up-to-date file is left
  # byte for byte as it is.
  "$lupdate" -silent -no-obsolete -locations none -I "$repo" "${sources[@]}" \
    -ts "$work/$name" >/dev/null
  if ! cmp -s "$ts" "$work/$name"; then
    echo "FAIL: $name does not match the sources' texts (build update_translations):"
    diff "$ts" "$work/$name" || true
    failures=$((failures + 1))
  fi
  if grep -n 'type="unfinished"\|type="vanished"\|type="obsolete"' "$ts"; then
    echo "FAIL: $name has entries without a translation"
    failures=$((failures + 1))
  fi
done

# String literals with bytes beyond ASCII on lines that do not pass them to tr().
if grep -nP '"[^"]*[^\x00-\x7F][^"]*"' "${sources[@]}" | grep -v 'tr("'; then
  echo "FAIL: the texts above reach the window without tr()"
  failures=$((failures + 1))
fi

((failures == 0)) || exit 1
echo "PASS: ${#ts_files[@]} translation(s) cover the window's texts"
