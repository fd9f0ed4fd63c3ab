# shellcheck shell=bash disable=SC2154,SC2153
# (work and nginx_pid come from the caller; APP, WORK and ADDRESS from desktop_run_driver.)
# Shared by the scripts that drive the real program under a virtual X server against a local
# nginx (the user-level test and the README screenshots). Sourced, not run. The caller sets
# `work` to a fresh temporary folder and `nginx_pid` to "" first, and defines fail().

desktop_nginx_bin() { command -v nginx || echo /usr/sbin/nginx; }

# Makes the folders a run needs under $work.
desktop_prepare() {
  mkdir -p "$work/site" "$work/home" "$work/bin" "$work/app" "$work/nginx"
}

# Starts nginx on a free loopback port serving $work/site; `server_extra` holds further server
# directives. Sets port and nginx_pid. A port taken between the look-up and the bind makes it
# try again, up to three times.
desktop_start_nginx() {
  local server_extra="${1:-}" attempt=0
  until desktop_try_nginx "$server_extra"; do
    attempt=$((attempt + 1))
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null
    nginx_pid=""
    ((attempt < 3)) || fail "nginx did not start: $(cat "$work/nginx/error.log" 2>/dev/null)"
  done
}

desktop_try_nginx() {
  local server_extra="$1" user=""
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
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
  server { listen 127.0.0.1:$port; root $work/site; $server_extra }
}
CONF
  "$(desktop_nginx_bin)" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then
      return 0
    fi
    kill -0 "$nginx_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# A stand-in xdg-open first on PATH records the run folder in $work/opened instead of opening a
# file manager, and a copy of the program in a folder of its own keeps its tarvo.ini there.
desktop_install_program() {
  cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STUB
  chmod +x "$work/bin/xdg-open"
  cp "$1" "$work/app/tarvo"
}

# Runs a driver script under a virtual X server with a fresh home; the driver sources this file
# and finds APP, WORK and ADDRESS in its environment.
desktop_run_driver() {
  local driver="$1" address="$2"
  HOME="$work/home" PATH="$work/bin:$PATH" APP="$work/app/tarvo" WORK="$work" \
    ADDRESS="$address" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb \
    DESKTOP_LIB="${BASH_SOURCE[0]}" xvfb-run -a -s "-screen 0 1024x768x24" "$driver"
}

# Types ADDRESS into the real program under a virtual X server and waits until the run asks for
# its folder to be opened.
desktop_harvest() {
  cat >"$work/harvest.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
# shellcheck source=scripts/lib/desktop.sh
source "$DESKTOP_LIB"
app_pid=""
trap 'kill $app_pid 2>/dev/null; wait $app_pid 2>/dev/null || true' EXIT
desktop_start_run
desktop_wait_opened
DRIVE
  chmod +x "$work/harvest.sh"
  desktop_run_driver "$work/harvest.sh" "$1"
}

# In a driver: starts the program (its output in $WORK/tarvo.log), types ADDRESS into the
# address box and presses Enter. Sets app_pid and window.
desktop_start_run() {
  "$APP" >"$WORK/tarvo.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 100); do
    window="$(xdotool search --name '^Tarvo V1\.0$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "no window" >&2; return 1; }
  sleep 0.5
  # The address box lies at (5, 10) to (302, 31) of the window.
  xdotool mousemove --window "$window" 60 20 click 1
  xdotool windowfocus --sync "$window" || true
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$ADDRESS"
  xdotool key Return
}

# In a driver: waits up to a minute for the run to ask for its folder to be opened.
desktop_wait_opened() {
  for _ in $(seq 600); do
    [[ -s "$WORK/opened" ]] && return 0
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended" >&2; return 1; }
    sleep 0.1
  done
  echo "the run folder was never opened" >&2
  return 1
}

# The local path of the first folder the run asked to open.
desktop_opened_folder() {
  python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' \
    "$(head -n1 "$work/opened")"
}
