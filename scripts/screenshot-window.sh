#!/usr/bin/env bash
# Takes the screenshot of the window shown in README.md: the real program under a virtual X
# server, in the middle of a run against a local nginx that serves its pictures slowly.
#   scripts/screenshot-window.sh [path of the tarvo program]   (default: build/app/tarvo)
# Writes docs/tarvo-window.png.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "${1:-$here/build/app/tarvo}")"
output="$here/docs/tarvo-window.png"
[[ -x "$program" ]] || { echo "no program at $program; build it first" >&2; exit 1; }

# Only the documentation needs ImageMagick's import; the tests do not.
DOCS_PACKAGES=(imagemagick)
if ! command -v import >/dev/null; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${DOCS_PACKAGES[@]}"
fi

# shellcheck source=scripts/lib/desktop.sh
source "$here/scripts/lib/desktop.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-shot-XXXXXX")"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "screenshot-window: $*" >&2
  exit 1
}

desktop_prepare
mkdir -p "$work/site/gallery"
page='<html><body>'
for n in 1 2 3 4 5 6; do
  head -c 400000 /dev/urandom >"$work/site/gallery/photo$n.jpg"
  page+="<img src=\"photo$n.jpg\">"
done
printf '%s</body></html>\n' "$page" >"$work/site/gallery/index.html"

# Slowly, so that the screenshot catches the run in the middle of a picture.
desktop_start_nginx "limit_rate 60k;"
desktop_install_program "$program"

cat >"$work/shoot.sh" <<'SHOOT'
#!/usr/bin/env bash
set -euo pipefail
# shellcheck source=scripts/lib/desktop.sh
source "$DESKTOP_LIB"
app_pid=""
trap 'kill $app_pid 2>/dev/null || true' EXIT
desktop_start_run
# Mid-way through the third picture: the memo holds the first two, the status bar the third.
sleep 11
import -window "$window" "$WORK/shot.png"
SHOOT
chmod +x "$work/shoot.sh"

desktop_run_driver "$work/shoot.sh" "http://127.0.0.1:$port/gallery/index.html"
cp "$work/shot.png" "$output"
echo "wrote $output"
