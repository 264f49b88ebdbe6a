#!/usr/bin/env bash
# The hardening checks CI runs, bounded to a few minutes on top of the
# regular suite: fuzzing each libFuzzer target (crash regressions replayed
# first), then the sanitizer build with the whole suite under it.
#
#   scripts/test-hardening.sh [FUZZ_SECONDS_PER_TARGET]     default 60
#
# Long fuzzing runs by hand: fuzz/run.sh 3600.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
status=0
"$ROOT/fuzz/run.sh" "${1:-60}" || status=1
"$ROOT/scripts/test-sanitize.sh" "${SANITIZE_BUILD_DIR:-build-asan}" || status=1
exit $status
