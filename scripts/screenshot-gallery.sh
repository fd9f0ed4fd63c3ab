#!/usr/bin/env bash
# Takes the screenshot of a gallery page shown in README.md: the real program under a virtual X
# server harvests a local nginx page of drawn landscapes, and headless Chromium photographs the
# index.htm of the run folder it made.
#   scripts/screenshot-gallery.sh [path of the tarvo program]   (default: build/app/tarvo)
# Writes docs/tarvo-gallery.png. Only loopback addresses are used.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "${1:-$here/build/app/tarvo}")"
output="$here/docs/tarvo-gallery.png"
[[ -x "$program" ]] || { echo "no program at $program; build it first" >&2; exit 1; }

# Only the documentation needs a browser and an image maker; the tests do not, so these stay
# out of the package list of scripts/tarvo.sh.
missing=()
command -v chromium >/dev/null || missing+=(chromium)
# Asked of dpkg rather than of PATH, where something else may answer to the name convert.
dpkg-query -W -f='${Status}' imagemagick 2>/dev/null | grep -q 'ok installed' || missing+=(imagemagick)
command -v xvfb-run >/dev/null || missing+=(xvfb xauth)
command -v xdotool >/dev/null || missing+=(xdotool)
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || missing+=(nginx-light)
if ((${#missing[@]})); then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# shellcheck source=scripts/lib/desktop.sh
source "$here/scripts/lib/desktop.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-gallery-XXXXXX")"
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot-gallery: $*" >&2
  [[ -s "$work/tarvo.log" ]] && sed 's/^/  tarvo: /' "$work/tarvo.log" >&2
  exit 1
}

desktop_prepare
mkdir -p "$work/site/views" "$work/chromium"

# ---- The pictures: a sky, a sun and two ridges, drawn the same way on every run ----
width=720
height=200
# Sets points to the polygon of a ridge line wandering around height base by up to step pixels a
# point. It runs in the calling shell because a subshell would reseed RANDOM.
ridge() {
  local base=$1 step=$2 x=0 y=$1
  points="0,$height"
  while ((x <= width)); do
    y=$((y + RANDOM % (2 * step + 1) - step))
    ((y < base - 4 * step)) && y=$((base - 4 * step))
    ((y > base + 4 * step)) && y=$((base + 4 * step))
    points+=" $x,$y"
    x=$((x + 24))
  done
  points+=" $width,$height"
}
# scene <file> <seed> <sky top> <sky bottom> <sun> <far ridge> <near ridge>
scene() {
  local file=$1 top=$3 bottom=$4 sun=$5 far=$6 near=$7
  RANDOM=$2
  local sun_x=$((120 + RANDOM % 480)) sun_y=$((45 + RANDOM % 40))
  local points far_ridge near_ridge
  ridge 120 10
  far_ridge=$points
  ridge 165 6
  near_ridge=$points
  # The light grain keeps every picture well above the 50 KB that the default filter drops.
  convert -size "${width}x${height}" "gradient:$top-$bottom" \
    \( -size "${width}x${height}" xc:none -fill "$sun" \
    -draw "circle $sun_x,$sun_y $((sun_x + 26)),$sun_y" -blur 0x3 \) -composite \
    -fill "$far" -draw "polygon $far_ridge" -fill "$near" -draw "polygon $near_ridge" \
    -seed "$2" -attenuate 0.4 +noise Gaussian -quality 95 "$file"
  (($(stat -c %s "$file") > 51200)) || fail "$file is under 50 KB and would be left out"
}
scene "$work/site/views/dawn.jpg" 3 '#ff9a8b' '#ffd59e' '#fff4d6' '#8e6e95' '#4b3a5c'
scene "$work/site/views/noon.jpg" 7 '#2f80ed' '#b6e0fe' '#ffffe0' '#5a8f69' '#2e5339'
scene "$work/site/views/dusk.jpg" 11 '#42275a' '#f0a35e' '#ffcf70' '#6b3e5c' '#2b1a33'
scene "$work/site/views/night.jpg" 19 '#0f2027' '#2c5364' '#e8eef2' '#203a43' '#0b161b'
scene "$work/site/views/winter.jpg" 29 '#a1c4fd' '#f5f7fa' '#fffbe6' '#9bb7c9' '#5d7f96'
cat >"$work/site/views/index.html" <<'PAGE'
<html><head><title>Five views</title></head><body>
<h1>Five views</h1>
<p><img src="dawn.jpg" alt="dawn"> <img src="noon.jpg" alt="noon"></p>
<p><img src="dusk.jpg" alt="dusk"></p>
<p><img src="/views/night.jpg" alt="night"> <img src="winter.jpg" alt="winter"></p>
</body></html>
PAGE

# ---- The site on a free loopback port, and the run ----
desktop_start_nginx ""
desktop_install_program "$program"
desktop_harvest "http://127.0.0.1:$port/views/index.html" || fail "driving the window"

opened="$(head -n1 "$work/opened")"
folder="$(desktop_opened_folder)"
[[ -f "$folder/index.htm" ]] || fail "no index.htm in the opened folder $opened"
saved="$(find "$folder/img" -type f | wc -l)"
((saved == 5)) || fail "the run saved $saved pictures, not 5"

# ---- The photograph of the gallery page ----
# Chromium refuses to run as root inside its sandbox; a root run has to leave it out.
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
HOME="$work/home" timeout 120 chromium --headless "${sandbox[@]}" --disable-gpu --disable-quic \
  --no-first-run --disable-background-networking --disable-component-update --disable-sync \
  --hide-scrollbars --user-data-dir="$work/chromium" --window-size=900,700 \
  --screenshot="$work/shot.png" "file://$folder/index.htm" >"$work/chromium.log" 2>&1 ||
  fail "chromium failed: $(tail -n5 "$work/chromium.log")"
[[ -s "$work/shot.png" ]] || fail "chromium wrote no screenshot: $(tail -n5 "$work/chromium.log")"
# The grain of the pictures makes a full-colour screenshot weigh a megabyte; a 256-colour
# palette keeps it to a third of that and looks the same at this size.
convert "$work/shot.png" -strip -colors 256 -define png:exclude-chunks=date,time "PNG8:$output"
echo "wrote $output"
