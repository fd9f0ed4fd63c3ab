#!/usr/bin/env bash
# Runs each benchmark program it is given, one after another, with all its cases, and says at
# the end which of them missed a goal: a program that exits non-zero, or prints "MISSED".
#   run-benchmarks.sh PROGRAM...
set -uo pipefail

missed=()
for program in "$@"; do
  name="$(basename "$program")"
  echo "=== $name"
  output="$(mktemp)"
  "$program" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  if ((status != 0)) || grep -q MISSED "$output"; then
    missed+=("$name")
  fi
  rm -f "$output"
done

echo "==="
if ((${#missed[@]})); then
  echo "goals missed (or the benchmark failed): ${missed[*]}"
  exit 1
fi
echo "every benchmark ran; no goal reported MISSED (see each one's figures above)"
