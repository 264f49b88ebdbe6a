#!/usr/bin/env bash
# Formats the project's C and C++ sources with clang-format (.clang-format).
#
#   scripts/format.sh            rewrite the files in place
#   scripts/format.sh --check    change nothing; list the files that differ and fail
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.h' \
  'fuzz/*.cpp' 'bench/*.cpp' 'bench/*.h' | while read -r file; do [ -f "$file" ] && echo "$file"; done)
if [ "${1:-}" != "--check" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differ=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
# One check for the whole tree in the CI count.
if [ -n "${WHISPER_NAPI_RESULTS:-}" ]; then
  if [ ${#differ[@]} -eq 0 ]; then echo "style 1 0"; else echo "style 0 1"; fi >>"$WHISPER_NAPI_RESULTS"
fi
if [ ${#differ[@]} -gt 0 ]; then
  printf 'not formatted (run scripts/format.sh): %s\n' "${differ[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
