#!/usr/bin/env bash
# Installs what is missing, builds, then runs Tarvo or its test suite.
#   scripts/tarvo.sh run    build and start the program
#   scripts/tarvo.sh test   build and run the whole test suite
#   scripts/tarvo.sh deps   only install the Debian packages
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

PACKAGES=(
  g++ clang cmake ninja-build pkg-config
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  zlib1g-dev libssl-dev openssl ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light curl xvfb xdotool xauth x11-utils fonts-wqy-microhei netbase
  libclang-rt-14-dev clang-format desktop-file-utils file dpkg-dev
  libgumbo-dev
  chromium-headless-shell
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
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}

case "${1:-}" in
  deps)
    install_deps
    ;;
  run)
    install_deps
    build build -DTARVO_BUILD_TESTS=OFF
    exec ./build/app/tarvo
    ;;
  test)
    install_deps
    build build -DTARVO_WERROR=ON
    cd build
    ctest --output-on-failure --timeout 600 --repeat until-pass:2 -j "$(nproc)" "${@:2}"
    ;;
  *)
    echo "usage: $0 run|test|deps" >&2
    exit 2
    ;;
esac
