#!/usr/bin/env bash
# Drives the real program as a user does: under a virtual X server it types a page address into
# the address box, presses Enter, waits until the program asks the desktop to open the run
# folder, and checks what the run wrote. A real nginx serves the page; a stand-in xdg-open
# records the folder instead of opening a file manager.
#   user_run.sh <path of the tarvo program>
# Exit status 77 means a tool the test needs is missing (CTest shows the test as skipped).
set -euo pipefail

program="${1:?usage: user_run.sh <path of the tarvo program>}"
for tool in xvfb-run xdotool nginx python3 cmp; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing $tool"; exit 77; }
done
# shellcheck source=scripts/lib/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/desktop.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-user-XXXXXX")"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/tarvo.log" ]] && sed 's/^/  tarvo: /' "$work/tarvo.log" >&2
  exit 1
}

# ---- The site ----
desktop_prepare
mkdir -p "$work/site/x"
head -c 60000 /dev/urandom >"$work/site/x/a.jpg"
head -c 70000 /dev/urandom >"$work/site/x/b.png"
printf '<html><body><img src="a.jpg"><IMG SRC="/x/b.png"></body></html>\n' >"$work/site/x/page.html"

desktop_start_nginx "gzip on;"
address="http://127.0.0.1:$port/x/page.html"

# ---- The desktop: a stand-in xdg-open, a fresh home, the program in a folder of its own ----
desktop_install_program "$program"
desktop_harvest "$address" || fail "driving the window"

# A sanitizer build of the program reports into its output and carries on.
if grep -qE "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:" "$work/tarvo.log"; then
  fail "the sanitizer reported"
fi

# ---- What the run left ----
opened="$(head -n1 "$work/opened")"
folder="$(desktop_opened_folder)"
root="$work/home/Pictures/Tarvo/"
[[ "$folder" == "$root"Y*/M*/D*/xt* ]] || fail "opened $opened, not a run folder under $root"
[[ -f "$work/app/tarvo.ini" ]] || fail "no tarvo.ini beside the program"
[[ "$(cat "$work/app/tarvo.ini")" == "save=$root"$'\r' ]] || fail "tarvo.ini holds $(cat -A "$work/app/tarvo.ini")"
cmp -s "$folder/code.bin" "$work/site/x/page.html" || fail "code.bin differs from the page"
expected_urls="http://127.0.0.1:$port/x/a.jpg"$'\r\n'"http://127.0.0.1:$port/x/b.png"$'\r'
[[ "$(cat "$folder/url.txt")" == "$expected_urls" ]] || fail "url.txt holds $(cat -A "$folder/url.txt")"
[[ "$(head -n1 "$folder/log.txt")" == "url: $address"$'\r' ]] || fail "log.txt starts $(head -n1 "$folder/log.txt" | cat -A)"
jpg="$(find "$folder/img" -maxdepth 1 -regextype posix-extended -regex '.*/P[0-9]{6}\.jpg' -printf '%f\n')"
png="$(find "$folder/img" -maxdepth 1 -regextype posix-extended -regex '.*/P[0-9]{6}\.png' -printf '%f\n')"
[[ -n "$jpg" && -n "$png" ]] || fail "pictures: $(ls "$folder/img")"
cmp -s "$folder/img/$jpg" "$work/site/x/a.jpg" || fail "$jpg differs from a.jpg"
cmp -s "$folder/img/$png" "$work/site/x/b.png" || fail "$png differs from b.png"
grep -q "<img src=\"img/$jpg\"  alt=\"$jpg\" /><br />" "$folder/index.htm" || fail "index.htm lacks $jpg"
echo "PASS: $folder"
