#!/usr/bin/env bash
# Checks that Tarvo installs as a desktop application and packs into a sound Debian package.
#   tests/install/check-install.sh [BUILD_DIR]
# With BUILD_DIR the build there is reused (only the program is brought up to date); without
# it the program is configured and built in a temporary folder. Everything else happens in a
# temporary folder that is removed at the end. Exits non-zero when any check fails.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-install.XXXXXX")"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files an installation must hold, relative to its prefix, and nothing else.
expected=(
  bin/tarvo
  share/applications/tarvo.desktop
  share/icons/hicolor/256x256/apps/tarvo.png
  share/icons/hicolor/scalable/apps/tarvo.svg
)
# The packages the program needs at run time; each must be named in the package's Depends.
required_depends=(
  libqt6widgets6 libqt6gui6 libqt6core6 zlib1g fonts-wqy-microhei libssl3 ca-certificates
  libc6 libstdc++6
)

for tool in cmake cpack desktop-file-validate file dpkg-deb xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
# shellcheck source=scripts/lib/desktop.sh
source "$repo/scripts/lib/desktop.sh"
[[ -x $(desktop_nginx_bin) ]] || die "nginx is not installed"

# --- Build -------------------------------------------------------------------------------------
if (($# >= 1)); then
  build="$(cd "$1" && pwd)"
  [[ -f $build/CMakeCache.txt ]] || die "$build is not a configured build folder"
else
  build="$work/build"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARVO_BUILD_TESTS=OFF >"$work/configure.log" ||
    { cat "$work/configure.log"; die "configure failed"; }
fi
[[ -f $build/CPackConfig.cmake ]] ||
  die "$build has no install rules: the program's target tarvo is missing from the build"
cmake --build "$build" --target tarvo >"$work/build.log" ||
  { cat "$work/build.log"; die "building tarvo failed"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n $version ]] || die "no project version in $build/CMakeCache.txt"

# --- Install into a temporary prefix ------------------------------------------------------------
root="$work/root"
cmake --install "$build" --prefix "$root" >"$work/install.log" ||
  { cat "$work/install.log"; die "cmake --install failed"; }

actual="$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
wanted="$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)"
if [[ $actual == "$wanted" ]]; then
  pass "installed files: ${expected[*]}"
else
  fail "installed files differ from the expected set:"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi
if [[ -x $root/bin/tarvo ]]; then pass "bin/tarvo is executable"; else fail "bin/tarvo is not executable"; fi

desktop="$root/share/applications/tarvo.desktop"
if [[ -f $desktop ]]; then
  # Its hints count too: each is something a menu shows wrongly.
  if said="$(desktop-file-validate "$desktop" 2>&1)" && [[ -z $said ]]; then
    pass "desktop entry validates without errors, warnings or hints"
  else
    fail "desktop-file-validate on the desktop entry: $said"
  fi
  key() { sed -n "s/^$1=//p" "$desktop"; }
  before=$failures
  for pair in Type=Application Name=Tarvo "Exec=tarvo %u" Icon=tarvo Terminal=false; do
    [[ $(key "${pair%%=*}") == "${pair#*=}" ]] || fail "desktop entry lacks $pair"
  done
  [[ -n $(key Comment) ]] || fail "desktop entry has no Comment"
  for category in Network FileTransfer; do
    [[ ";$(key Categories)" == *";$category;"* ]] || fail "desktop entry lacks category $category"
  done
  # Tarvo takes a link it is handed, but never becomes the desktop's web browser.
  [[ $(key MimeType) != *x-scheme-handler/http* ]] ||
    fail "desktop entry makes Tarvo the handler of web addresses: $(key MimeType)"
  ((failures > before)) || pass "desktop entry keys: Type, Name, Comment, Exec, Icon, Terminal, Categories"
fi

png="$root/share/icons/hicolor/256x256/apps/tarvo.png"
svg="$root/share/icons/hicolor/scalable/apps/tarvo.svg"
if [[ -f $png ]]; then
  png_kind="$(file -b "$png")"
  if [[ $png_kind == "PNG image data, 256 x 256,"* ]]; then
    pass "icon: $png_kind"
  else
    fail "the PNG icon is not a 256x256 PNG: $png_kind"
  fi
fi
if [[ -f $svg ]]; then
  svg_kind="$(file -b "$svg")"
  if [[ $svg_kind == SVG* ]]; then pass "icon: $svg_kind"; else fail "the SVG icon is not an SVG: $svg_kind"; fi
fi

# expect_running WHAT COMMAND...: the program that COMMAND starts must keep running for three
# seconds, so its libraries resolve and Qt finds a platform. A program still running when the
# time-out stops it exits 124 through timeout.
expect_running() {
  local what="$1" rc=0
  shift
  (cd "$work" && HOME="$work" QT_QPA_PLATFORM=offscreen timeout 3 "$@" >"$work/run.log" 2>&1) ||
    rc=$?
  if ((rc == 124)); then
    pass "$what starts the program and it keeps running"
  else
    cat "$work/run.log" >&2
    fail "$what: the program ended with status $rc instead of running"
  fi
}

# --- Handing the program a link the way the desktop does --------------------------------------
# A page of the local nginx, with a space and a query, so that the address must arrive whole as
# one argument.
desktop_prepare
mkdir -p "$work/site/a b"
printf '<html><body>no pictures</body></html>\n' >"$work/site/a b/page.html"
desktop_start_nginx
link="http://127.0.0.1:$port/a%20b/page.html?from=menu&x=1"
# Records the folders the program asks the desktop to open, instead of opening them.
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

# The driver, under a virtual X server: starts the command line it is given, presses Enter in
# the address box without typing anything, and waits for the run to end.
cat >"$work/link.sh" <<'DRIVE'
#!/usr/bin/env bash
set -euo pipefail
# shellcheck source=scripts/lib/desktop.sh
source "$DESKTOP_LIB"
"$@" >"$WORK/tarvo.log" 2>&1 &
app_pid=$!
trap 'kill $app_pid 2>/dev/null; wait $app_pid 2>/dev/null || true' EXIT
window=""
for _ in $(seq 100); do
  window="$(xdotool search --name '^Tarvo V1\.0$' 2>/dev/null | head -n1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "no window" >&2; exit 1; }
sleep 0.5
# The address box lies at (5, 10) to (302, 31) of the window.
xdotool mousemove --window "$window" 60 20 click 1
xdotool windowfocus --sync "$window" || true
xdotool key Return
desktop_wait_opened
DRIVE
chmod +x "$work/link.sh"

# expect_link_arrives WHAT ENTRY [PATH_FIRST]: the Exec line of the desktop entry ENTRY, with %u
# expanded to the link as a launcher expands it (one argument) and the other field codes
# dropped, starts the program with the link in its address box: Enter alone fetches that page.
# PATH_FIRST goes before PATH, where the launcher finds the program.
expect_link_arrives() {
  local what="$1" entry="$2" path_first="${3:-}" exec_line word
  local -a words command_line=()
  exec_line="$(sed -n 's/^Exec=//p' "$entry" | head -n1)"
  read -r -a words <<<"$exec_line"
  for word in "${words[@]}"; do
    case "$word" in
      %u | %U | %f | %F) command_line+=("$link") ;;
      %[ick]) ;;
      *) command_line+=("${word//%%/%}") ;;
    esac
  done
  rm -rf "$work/opened" "$work/home"
  mkdir -p "$work/home"
  # nginx appends to its log, so emptying it leaves only this check's requests.
  : >"$work/nginx/access.log"
  if ! HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" PATH="$path_first$work/bin:$PATH" \
    QT_QPA_PLATFORM=xcb WORK="$work" DESKTOP_LIB="$repo/scripts/lib/desktop.sh" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$work/link.sh" "${command_line[@]}" \
    >"$work/link.log" 2>&1; then
    cat "$work/link.log" "$work/tarvo.log" >&2
    fail "$what ($exec_line): the window's run did not end"
    return
  fi
  if grep -qF '"GET /a%20b/page.html?from=menu&x=1 HTTP/1.1"' "$work/nginx/access.log"; then
    pass "$what ($exec_line) with a link: the link arrives in the address box"
  else
    fail "$what ($exec_line): the run asked for $(cut -d'"' -f2 "$work/nginx/access.log")"
  fi
}

if [[ -x $root/bin/tarvo ]]; then
  expect_running "the installed bin/tarvo" "$root/bin/tarvo"
  expect_link_arrives "the installed desktop entry" "$desktop" "$root/bin:"
  # A program unpacked outside the system folders keeps its settings beside itself.
  if [[ -f $root/bin/tarvo.ini && ! -e $work/home/.config/tarvo/tarvo.ini ]]; then
    pass "bin/tarvo under a temporary prefix keeps tarvo.ini beside itself"
  else
    fail "bin/tarvo under a temporary prefix did not keep tarvo.ini beside itself"
  fi
  rm -f "$root/bin/tarvo.ini"
  # Answered before any window, so no display is needed.
  said="$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/bin/tarvo" --version 2>&1)" || true
  if [[ $said == "tarvo $version" ]]; then
    pass "the installed bin/tarvo --version says: $said"
  else
    fail "the installed bin/tarvo --version says '$said', not 'tarvo $version'"
  fi
fi

# --- Debian package ------------------------------------------------------------------------------
pkgdir="$work/pkg"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$pkgdir" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; die "cpack failed"; }
debs=("$pkgdir"/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then die "cpack made no single .deb: ${debs[*]}"; fi
deb="${debs[0]}"
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" >"$work/contents"
# Regular files are the lines whose mode starts with "-"; the path is the last field.
packed="$(awk '$1 ~ /^-/ { sub(/^\.\//, "", $NF); print $NF }' "$work/contents" | LC_ALL=C sort)"
wanted_packed="$(printf 'usr/%s\n' "${expected[@]}" | LC_ALL=C sort)"
if [[ $packed == "$wanted_packed" ]]; then
  pass "package files: ${packed//$'\n'/ }"
else
  fail "package files differ from the expected set:"
  diff <(echo "$wanted_packed") <(echo "$packed") >&2 || true
fi
if grep -Eq '^-rwxr-xr-x .* \./usr/bin/tarvo$' "$work/contents"; then
  pass "usr/bin/tarvo is executable"
else
  fail "usr/bin/tarvo is not packed as an executable"
fi

# The data files are the very ones installed; the program itself is stripped in the package.
dpkg-deb -x "$deb" "$work/unpacked"
for f in "${expected[@]:1}"; do
  cmp -s "$root/$f" "$work/unpacked/usr/$f" || fail "packed $f differs from the installed one"
done

field() { dpkg-deb -f "$deb" "$1"; }
depends="$(field Depends)"
echo "Depends: $depends"
echo "Recommends: $(field Recommends)"
for dep in "${required_depends[@]}"; do
  # A package name stands between a comma or space and a space, comma or version bracket.
  pattern="[ ,]${dep//+/\\+}[ ,(]"
  [[ ", $depends," =~ $pattern ]] || fail "Depends lacks $dep"
done
# The browser of the rendered mode is recommended, never required.
[[ ", $(field Recommends)," =~ [\ ,]chromium-headless-shell[\ ,] ]] ||
  fail "Recommends lacks chromium-headless-shell"
if [[ ", $depends," =~ [\ ,]chromium ]]; then
  fail "Depends names a browser: $depends"
fi
[[ $(field Package) == tarvo ]] || fail "Package is $(field Package), not tarvo"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version), not $version"
[[ $(field Section) =~ ^(graphics|net)$ ]] || fail "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] || fail "the package has no Maintainer"
[[ $(field Description) == *picture* ]] || fail "the package description does not describe Tarvo"

# --- Installing the package and starting Tarvo the way the application menu does --------------
# Only as root, and only where no Tarvo package is installed already: the check installs the
# package into the system and removes it again afterwards.
if (($(id -u) != 0)); then
  echo "skipped: installing the package needs root"
elif dpkg-query -W -f='${Status}' tarvo 2>/dev/null | grep -q 'install ok installed'; then
  echo "skipped: a tarvo package is installed here already, and is left as it is"
else
  if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    pass "dpkg installs the package with the dependencies present"
    menu_entry=/usr/share/applications/tarvo.desktop
    exec_line="$(sed -n 's/^Exec=//p' "$menu_entry" 2>/dev/null | head -n1)"
    # The Exec line holds the program and its arguments; a launcher drops the field codes.
    read -r -a command_line <<<"${exec_line//%[fFuUik]/}"
    if ((${#command_line[@]} == 0)); then
      fail "the installed menu entry has no Exec line"
    else
      expect_running "the installed menu entry's command ($exec_line)" "${command_line[@]}"
      # Started by root from the system's folder, the program never writes into it: its
      # settings go with root's configuration, and removing the package leaves nothing behind.
      ini_was_there=false
      [[ -e /usr/bin/tarvo.ini ]] && ini_was_there=true
      expect_link_arrives "the installed menu entry" "$menu_entry"
      if ! $ini_was_there && [[ -e /usr/bin/tarvo.ini ]]; then
        rm -f /usr/bin/tarvo.ini
        fail "the installed program wrote /usr/bin/tarvo.ini"
      elif [[ ! -f $work/home/.config/tarvo/tarvo.ini ]]; then
        fail "the installed program kept no tarvo.ini in \$XDG_CONFIG_HOME/tarvo"
      else
        pass "the installed program keeps tarvo.ini in \$XDG_CONFIG_HOME/tarvo"
      fi
    fi
  else
    cat "$work/dpkg.log" >&2
    fail "dpkg -i refuses the package"
  fi
  dpkg -r tarvo >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log" >&2; fail "dpkg -r tarvo failed"; }
  [[ ! -e /usr/bin/tarvo ]] || fail "removing the package left /usr/bin/tarvo behind"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install and package checks passed"
