#!/usr/bin/env bash
# The README's two commands in both orders on a fresh copy of the repository: `run` then `test`,
# and `test` then `run`. `run` must build the program and start it: it is started on a page of a
# local nginx with --run, on the offscreen platform, and counts as started once that run has
# saved the page's picture; then it is ended. `test` must build the tests and run them (a few
# picked ones, as the whole suite holds this test), and must fail when it picks none.
#   either_order.sh <repository root>
# The copy holds what git tracks and the new files it does not ignore, as they stand in the
# working tree. Exit status 77 means a tool the test needs is missing.
set -euo pipefail

repo="$(cd "${1:?usage: either_order.sh <repository root>}" && pwd)"
for tool in git tar nginx python3 cmp; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "missing $tool"; exit 77; }
done
git -C "$repo" rev-parse --git-dir >/dev/null 2>&1 || { echo "$repo is no git checkout"; exit 77; }
# shellcheck source=scripts/lib/desktop.sh
source "$repo/scripts/lib/desktop.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tarvo-orders-XXXXXX")"
nginx_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -f $log ]] && { echo "--- $(basename "$log"), last lines:"; tail -n 30 "$log"; } >&2
  done
  exit 1
}

clone="$work/clone"
mkdir -p "$clone"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - 2>/dev/null) | tar -xf - -C "$clone"
[[ -f $clone/scripts/tarvo.sh ]] || fail "the copy of the repository lacks scripts/tarvo.sh"

# Building twice from scratch is the slow part; a compiler cache, where there is one, makes the
# second build (and later runs of this test) take the objects of the first.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$clone" CCACHE_NOHASHDIR=1
  # The builds below run under a home folder of their own; the cache stays the caller's.
  CCACHE_DIR="$(ccache --get-config cache_dir)"
  export CCACHE_DIR
fi

desktop_prepare
head -c 60000 /dev/urandom >"$work/site/a.jpg"
printf '<html><body><img src="a.jpg"></body></html>\n' >"$work/site/page.html"
desktop_start_nginx
address="http://127.0.0.1:$port/page.html"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen
root="$HOME/Pictures/Tarvo"

# run: builds and starts the program on the page; it is ended once the run saved the picture.
check_run() {
  local order="$1" log="$work/run-$1.log" saved=""
  rm -rf "$root"
  (cd "$clone" && exec bash scripts/tarvo.sh run --run "$address") >"$log" 2>&1 &
  app_pid=$!
  # The build comes first, so the wait allows for a whole one.
  for _ in $(seq 18000); do
    saved="$(find "$root" -path '*/img/P*.jpg' 2>/dev/null | head -n1 || true)"
    [[ -n $saved ]] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $saved ]] && kill -0 "$app_pid" 2>/dev/null; then
    # The picture is written whole before the run goes on; give it its moment all the same.
    sleep 0.5
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  else
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    fail "$order: run did not start the program and harvest the page (saved: '${saved:-nothing}')"
  fi
  cmp -s "$saved" "$work/site/a.jpg" || fail "$order: run saved $saved, which differs from a.jpg"
  [[ -f $clone/build/app/tarvo.ini ]] || fail "$order: run left no tarvo.ini beside the program"
  echo "ok: $order: run built and started the program, which saved $(basename "$saved")"
}

# test: builds the tests and runs the picked ones; it fails when none is picked.
check_test() {
  local order="$1" log="$work/test-$1.log" rc=0
  (cd "$clone" && bash scripts/tarvo.sh test -R '^RunFilesTest\.') >"$log" 2>&1 || rc=$?
  ((rc == 0)) || fail "$order: test failed with status $rc"
  grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$log" ||
    fail "$order: test ran no test: $(grep -E 'tests passed|No tests' "$log" || true)"
  rc=0
  (cd "$clone" && bash scripts/tarvo.sh test -R '^no such test$') >"$work/none-$order.log" 2>&1 ||
    rc=$?
  ((rc != 0)) || fail "$order: test passed although it picked no test"
  echo "ok: $order: test built and ran the tests, and fails when it finds none"
}

rm -rf "$clone/build"
check_run "run, then test"
check_test "run, then test"

rm -rf "$clone/build"
check_test "test, then run"
check_run "test, then run"

echo "PASS: run and test work in either order"
