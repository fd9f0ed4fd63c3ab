#!/usr/bin/env bash
# Renders the committed 256 px PNG icon from tarvo.svg. Run it after changing the SVG and commit
# both files; the build only installs the PNG, so it needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rsvg-convert --width 256 --height 256 --keep-aspect-ratio \
  --output "$here/tarvo-256.png" "$here/tarvo.svg"
file "$here/tarvo-256.png"
