#!/usr/bin/env bash
# Builds the sanitizer variant (AddressSanitizer + UndefinedBehaviorSanitizer
# over the module, whisper.cpp and ggml) and runs the whole suite under it.
#
#   scripts/test-sanitize.sh [BUILD_DIR]      default build-asan
#
# The native test programs are instrumented themselves and also check for
# leaks. Node is not instrumented, so the JavaScript tests run with the ASan
# runtime preloaded, and without leak checking (Node keeps memory to its exit).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-build-asan}"
SUPPRESSIONS="$ROOT/scripts/sanitize"

node "$ROOT/scripts/build.js" --sanitize --build-dir "$BUILD"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPPRESSIONS/ubsan.supp"
common="abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=0"

status=0
ASAN_OPTIONS="$common:detect_leaks=1" LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp" \
  node "$ROOT/scripts/test.js" --build-dir "$BUILD" --native-only || status=1

# libasan must come first in the process; the module itself links it normally.
# The instrumented decoder is several times slower: fewer lifetime jobs.
export WHISPER_NAPI_LIFETIME_JOBS="${WHISPER_NAPI_LIFETIME_JOBS:-200}"
ASAN_LIB="$(g++ -print-file-name=libasan.so)"
LD_PRELOAD="$ASAN_LIB" ASAN_OPTIONS="$common:detect_leaks=0:verify_asan_link_order=0" \
  node "$ROOT/scripts/test.js" --build-dir "$BUILD" --js-only || status=1
exit $status
