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
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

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
mkdir -p "$work/site/x" "$work/home" "$work/bin" "$work/app" "$work/nginx"
head -c 60000 /dev/urandom >"$work/site/x/a.jpg"
head -c 70000 /dev/urandom >"$work/site/x/b.png"
printf '<html><body><img src="a.jpg"><IMG SRC="/x/b.png"></body></html>\n' >"$work/site/x/page.html"

start_nginx() {
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  local user=""
  [[ $(id -u) -eq 0 ]] && user="user root;"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; $user
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; image/jpeg jpg; image/png png; }
  server { listen 127.0.0.1:$port; root $work/site; gzip on; }
}
CONF
  "$nginx_bin" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
      return 0
    fi
    kill -0 "$nginx_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
attempt=0
until start_nginx; do
  attempt=$((attempt + 1))
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null
  nginx_pid=""
  ((attempt < 3)) || fail "nginx did not start: $(cat "$work/nginx/error.log" 2>/dev/null)"
done
address="http://127.0.0.1:$port/x/page.html"

# ---- The desktop: a stand-in xdg-open, a fresh home, the program in a folder of its own ----
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"
cp "$program" "$work/app/tarvo"

cat >"$work/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
"$APP" >"$WORK/tarvo.log" 2>&1 &
app_pid=$!
trap 'kill $app_pid 2>/dev/null; wait $app_pid 2>/dev/null || true' EXIT
window=""
for _ in $(seq 100); do
  window="$(xdotool search --name '^Tarvo V1\.0$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "no window"; exit 1; }
sleep 0.5
# The address box lies at (5, 10) to (302, 31) of the window.
xdotool mousemove --window "$window" 60 20 click 1
xdotool windowfocus --sync "$window" || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$ADDRESS"
xdotool key Return
for _ in $(seq 600); do
  [[ -s "$WORK/opened" ]] && exit 0
  kill -0 $app_pid 2>/dev/null || { echo "the program ended"; exit 1; }
  sleep 0.1
done
echo "the run folder was never opened"
exit 1
DRIVE
chmod +x "$work/drive.sh"

HOME="$work/home" PATH="$work/bin:$PATH" APP="$work/app/tarvo" WORK="$work" ADDRESS="$address" \
  XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" "$work/drive.sh" || fail "driving the window"

# A sanitizer build of the program reports into its output and carries on.
if grep -qE "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:" "$work/tarvo.log"; then
  fail "the sanitizer reported"
fi

# ---- What the run left ----
opened="$(head -n1 "$work/opened")"
folder="$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' "$opened")"
root="$work/home/Pictures/Tarvo/"
[[ "$folder" == "$root"Y*/M*/D*/xt* ]] || fail "opened $opened, not a run folder under $root"
[[ -f "$work/app/tarvo.ini" ]] || fail "no tarvo.ini beside the program"
[[ "$(cat "$work/app/tarvo.ini")" == "save=$root"$'\r' ]] || fail "tarvo.ini holds $(cat -A "$work/app/tarvo.ini")"
cmp -s "$folder/code.bin" "$work/site/x/page.html" || fail "code.bin differs from the page"
expected_urls="http://127.0.0.1:$port/x/a.jpg"$'\r\n'"http://127.0.0.1:$port/x/b.png"$'\r'
[[ "$(cat "$folder/url.txt")" == "$expected_urls" ]] || fail "url.txt holds $(cat -A "$folder/url.txt")"
[[ "$(head -n1 "$folder/log.txt")" == "url: $address"$'\r' ]] || fail "log.txt starts $(head -n1 "$folder/log.txt" | cat -A)"
jpg="$(ls "$folder/img" | grep -E '^P[0-9]{6}\.jpg$' || true)"
png="$(ls "$folder/img" | grep -E '^P[0-9]{6}\.png$' || true)"
[[ -n "$jpg" && -n "$png" ]] || fail "pictures: $(ls "$folder/img")"
cmp -s "$folder/img/$jpg" "$work/site/x/a.jpg" || fail "$jpg differs from a.jpg"
cmp -s "$folder/img/$png" "$work/site/x/b.png" || fail "$png differs from b.png"
grep -q "<img src=\"img/$jpg\"  alt=\"$jpg\" /><br />" "$folder/index.htm" || fail "index.htm lacks $jpg"
echo "PASS: $folder"
