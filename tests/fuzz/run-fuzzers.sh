#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzzing build for the given number of seconds, each on a copy
# of its seed corpus (new inputs never land in the repository), and fails when any target finds
# a crash, a leak, a slow input or a broken property. The inputs that broke a target are kept in
# <build-dir>/fuzz-artifacts/<target>/ and each target's output in <build-dir>/fuzz-logs/.
#
#   tests/fuzz/run-fuzzers.sh <build-dir> <seconds>
set -euo pipefail

usage="usage: $0 <build-dir> <seconds>"
build="$(cd "${1:?$usage}" && pwd)"
seconds="${2:?$usage}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-logs"

dictionary() {
  case "$1" in
    exchange | headers | receive | chunked) echo "$here/dict/http.dict" ;;
    images | more_pictures | html_tokens) echo "$here/dict/html.dict" ;;
    address | full_size | url) echo "$here/dict/url.dict" ;;
  esac
}

# One target: its verdict goes to $work/<name>.verdict, "ok" or "failed" on the first line.
run_one() {
  local seeds="$1" name fuzzer artifacts log dict status summary
  name="$(basename "$seeds")"
  fuzzer="$build/tests/fuzz/fuzz_$name"
  if [[ ! -x "$fuzzer" ]]; then
    printf 'failed\nfuzz_%s: not built in %s (configure with clang and -DTARVO_BUILD_FUZZERS=ON)\n' \
      "$name" "$build" >"$work/$name.verdict"
    return
  fi
  cp -r "$seeds" "$work/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$artifacts"
  log="$build/fuzz-logs/$name.log"
  local args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts/")
  dict="$(dictionary "$name")"
  [[ -n "$dict" ]] && args+=(-dict="$dict")
  status=0
  UBSAN_OPTIONS=print_stacktrace=1 "$fuzzer" "${args[@]}" "$work/$name" >"$log" 2>&1 || status=$?
  summary="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  if ((status != 0)); then
    {
      echo failed
      echo "fuzz_$name: FAILED (exit $status); inputs in $artifacts, output in $log"
      grep -E 'ERROR|property broken|SUMMARY' "$log" | head -n 5 || true
    } >"$work/$name.verdict"
  else
    printf 'ok\nfuzz_%s: %s\n' "$name" "${summary:-no final line}" >"$work/$name.verdict"
  fi
}

# As many targets at once as there are cores: each is one process on one core, and their time
# is what CI waits for.
parallel="$(nproc)"
for seeds in "$here"/corpus/*/; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n || true
  done
  run_one "$seeds" &
done
wait

failed=()
for seeds in "$here"/corpus/*/; do
  name="$(basename "$seeds")"
  verdict="$work/$name.verdict"
  if [[ ! -f $verdict ]]; then
    echo "fuzz_$name: gave no verdict"
    failed+=("$name")
    continue
  fi
  tail -n +2 "$verdict"
  [[ "$(head -n 1 "$verdict")" == ok ]] || failed+=("$name")
done

if ((${#failed[@]})); then
  echo "fuzzers that failed: ${failed[*]}"
  exit 1
fi
