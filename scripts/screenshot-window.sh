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

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-shot-XXXXXX")"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/gallery" "$work/home" "$work/bin" "$work/app" "$work/nginx"
page='<html><body>'
for n in 1 2 3 4 5 6; do
  head -c 400000 /dev/urandom >"$work/site/gallery/photo$n.jpg"
  page+="<img src=\"photo$n.jpg\">"
done
printf '%s</body></html>\n' "$page" >"$work/site/gallery/index.html"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
user=""
[[ $(id -u) -eq 0 ]] && user="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; $user
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; image/jpeg jpg; }
  server { listen 127.0.0.1:$port; root $work/site; limit_rate 60k; }
}
CONF
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
sleep 0.5

printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
cp "$program" "$work/app/tarvo"

cat >"$work/shoot.sh" <<'SHOOT'
#!/usr/bin/env bash
set -euo pipefail
"$APP" >/dev/null 2>&1 &
app_pid=$!
trap 'kill $app_pid 2>/dev/null || true' EXIT
window=""
for _ in $(seq 100); do
  window="$(xdotool search --name '^Tarvo V1\.0$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "no window" >&2; exit 1; }
sleep 0.5
xdotool mousemove --window "$window" 60 20 click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$ADDRESS"
xdotool key Return
# Mid-way through the third picture: the memo holds the first two, the status bar the third.
sleep 11
import -window "$window" "$OUTPUT"
SHOOT
chmod +x "$work/shoot.sh"

HOME="$work/home" PATH="$work/bin:$PATH" APP="$work/app/tarvo" OUTPUT="$output" \
  ADDRESS="http://127.0.0.1:$port/gallery/index.html" XDG_CONFIG_HOME="$work/home/.config" \
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$work/shoot.sh"
echo "wrote $output"
