#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the codec's libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) into build/fuzz/ and runs them at once for SECONDS each, or with --fixed for a fixed
# number of inputs each (about what 30 s run on a quiet two-core machine), so that how much is
# checked does not depend on the load: the TARGETs named (decode_fuzz, render_fuzz), or both.
# Fails on any crash or broken invariant.
#
# Usage: fuzz/run.sh [SECONDS|--fixed [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-30}
declare -A fixed_runs=([decode_fuzz]=2000000 [render_fuzz]=800000)
out=build/fuzz
mkdir -p "$out"

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -Wall -Wextra -Werror -Icodec)
build() {
  clang++ "${flags[@]}" codec/DecodeSendLine.cpp codec/RenderReceivedBlock.cpp \
    "fuzz/$1.cpp" -o "$out/$1"
}

run() {
  local target=$1
  shift
  local log="$out/$target.log"
  mkdir -p "$out/corpus-$target"
  local bound=(-max_total_time="$limit")
  [[ $limit == --fixed ]] && bound=(-runs="${fixed_runs[$target]}")
  echo "-- $target: ${bound[*]}"
  if ! "$out/$target" "$@" "${bound[@]}" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/corpus-$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "FAILED: $target (log in $log)"
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$log"
}

# The targets at once, each on its own core; the output of each is printed
# whole when it ends.
fuzz() {
  build "$1" && run "$@"
}
declare -A options=([decode_fuzz]=-dict=fuzz/decode.dict [render_fuzz]="")
targets=("${@:2}")
((${#targets[@]})) || targets=(decode_fuzz render_fuzz)
pids=()
for target in "${targets[@]}"; do
  [[ -v options[$target] ]] || { echo "fuzz/run.sh: no target $target" >&2; exit 2; }
  # shellcheck disable=SC2086 # an option, or none
  fuzz "$target" ${options[$target]} >"$out/$target.out" 2>&1 &
  pids+=($!)
done
status=0
for n in "${!targets[@]}"; do
  wait "${pids[$n]}" || status=1
  cat "$out/${targets[$n]}.out"
done
exit "$status"
