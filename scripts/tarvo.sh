#!/usr/bin/env bash
# Installs what is missing, builds, then runs Tarvo or its test suite.
#   scripts/tarvo.sh run [ARGUMENTS]   build and start the program (with its arguments)
#   scripts/tarvo.sh test [CTEST...]   build and run the whole test suite (or what ctest picks)
#   scripts/tarvo.sh deps              only install the Debian packages
# Both commands build in build/ with one configuration, so either works after the other: run
# builds the program only, test builds the rest and needs no reconfiguring.
# Packages are installed as root, or through sudo when run as another user.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

PACKAGES=(
  g++ clang cmake ninja-build pkg-config
  xdg-utils
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  zlib1g-dev libssl-dev openssl ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light curl xvfb xdotool xauth x11-utils fonts-wqy-microhei netbase
  libclang-rt-14-dev clang-format desktop-file-utils file dpkg-dev
  libgumbo-dev libidn2-dev
  chromium-headless-shell
  ccache
  wget wget2
)

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
      command -v sudo >/dev/null || {
        echo "Installing ${missing[*]} needs root: run this as root, or install sudo" >&2
        exit 1
      }
      sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    # Through env: sudo does not pass the caller's environment on.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Every option is named each time, so a build/ that an older script or a hand configured
# otherwise (the tests left out, say) is brought back to what both commands need.
# A compiler cache, where there is one, gives a later build (another copy of the repository
# included: paths count from its root) the objects an earlier one made.
configure() {
  local launcher=""
  if command -v ccache >/dev/null; then
    launcher=ccache
    export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_WERROR=ON \
    -DTARVO_BUILD_TESTS=ON -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
}

case "${1:-}" in
  deps)
    install_deps
    ;;
  run)
    install_deps
    configure
    cmake --build build --parallel "$(nproc)" --target tarvo
    exec ./build/app/tarvo "${@:2}"
    ;;
  test)
    install_deps
    configure
    cmake --build build --parallel "$(nproc)"
    cd build
    # A build without tests would otherwise "pass" by running none.
    ctest --output-on-failure --no-tests=error --timeout 600 --repeat until-pass:2 \
      -j "$(nproc)" "${@:2}"
    ;;
  *)
    echo "usage: $0 run|test|deps" >&2
    exit 2
    ;;
esac
