#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan over the module's code,
# whisper.cpp, ggml and miniaudio), replays the crash regressions, then fuzzes
# each target for a bounded time.
#
#   fuzz/run.sh [SECONDS_PER_TARGET]      default 60; e.g. 3600 for a long run by hand
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (parallel build jobs),
# FUZZ_TARGETS (default "model_check_fuzz audio_decode_fuzz ogg_opus_fuzz webm_opus_fuzz").
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${1:-60}"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
TARGETS="${FUZZ_TARGETS:-model_check_fuzz audio_decode_fuzz ogg_opus_fuzz webm_opus_fuzz}"

corpus_of() { case "$1" in model_check_fuzz) echo model ;; audio_decode_fuzz) echo audio ;; *_opus_fuzz) echo "${1%_fuzz}" ;; esac; }

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "installing clang and its runtime libraries" >&2
  apt-get install -y clang libclang-rt-dev >/dev/null || { apt-get update >/dev/null && apt-get install -y clang libclang-rt-dev >/dev/null; }
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWHISPER_NAPI_FUZZ=ON -DWHISPER_NAPI_TESTS=OFF -DWHISPER_NAPI_VULKAN=OFF -DGGML_NATIVE=ON >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$BUILD" --parallel "${FUZZ_JOBS:-$(nproc)}" --target $TARGETS >/dev/null

# A request the allocator cannot meet returns null, as it does outside the
# sanitizer (stb_vorbis asks for negative sizes and handles the null).
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/fuzz/ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/fuzz/lsan.supp}"
# fuzz_target TARGET: replays the target's regressions, then fuzzes it; its
# result line goes to $BUILD/TARGET.result.
fuzz_target() {
  local target="$1" kind work artifacts log result execs status=0
  kind="$(corpus_of "$target")"
  work="$BUILD/corpus/$kind"
  artifacts="$BUILD/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  cp -n "$ROOT/fuzz/corpus/$kind/"* "$work/"
  log="$BUILD/$target.log"
  local regressions=("$ROOT/fuzz/regressions/$kind/"*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$BUILD/fuzz/$target" "${regressions[@]}" >"$BUILD/$target.regressions.log" 2>&1; then
      echo "$target: a regression input fails again (see $BUILD/$target.regressions.log)"
      status=1
    fi
  fi
  if "$BUILD/fuzz/$target" "$work" -max_total_time="$SECONDS_PER_TARGET" -timeout=60 -rss_limit_mb=4096 \
      -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1; then
    result=ok
  else
    result="CRASH (inputs in $artifacts, log $log)"
    status=1
  fi
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  echo "$target: $result, $execs executions in ${SECONDS_PER_TARGET}s, corpus $(ls "$work" | wc -l) inputs"
  return $status
}

# The targets fuzz side by side, each on one processor.
pids=()
for target in $TARGETS; do
  fuzz_target "$target" &
  pids+=($!)
done
passed=0 failed=0
for pid in "${pids[@]}"; do
  if wait "$pid"; then passed=$(( passed + 1 )); else failed=$(( failed + 1 )); fi
done
if [ -n "${WHISPER_NAPI_RESULTS:-}" ]; then
  echo "fuzz $passed $failed" >>"$WHISPER_NAPI_RESULTS"
fi
[ "$failed" -eq 0 ]
