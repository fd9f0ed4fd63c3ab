#!/usr/bin/env bash
# Checks that Tarvo installs as a desktop application and packs into a sound Debian package.
#   tests/install/check-install.sh [BUILD_DIR]
# With BUILD_DIR the build there is reused (only the program is brought up to date); without
# it the program is configured and built in a temporary folder. Everything else happens in a
# temporary folder that is removed at the end. Exits non-zero when any check fails.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT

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

for tool in cmake cpack desktop-file-validate file dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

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
  if desktop-file-validate "$desktop"; then
    pass "desktop entry validates"
  else
    fail "desktop-file-validate rejects the desktop entry"
  fi
  key() { sed -n "s/^$1=//p" "$desktop"; }
  before=$failures
  for pair in Type=Application Name=Tarvo Exec=tarvo Icon=tarvo Terminal=false; do
    [[ $(key "${pair%%=*}") == "${pair#*=}" ]] || fail "desktop entry lacks $pair"
  done
  [[ -n $(key Comment) ]] || fail "desktop entry has no Comment"
  for category in Network Graphics; do
    [[ ";$(key Categories)" == *";$category;"* ]] || fail "desktop entry lacks category $category"
  done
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

if [[ -x $root/bin/tarvo ]]; then
  expect_running "the installed bin/tarvo" "$root/bin/tarvo"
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
