#!/usr/bin/env bash
# Lists every tracked .cpp/.h file that differs from .clang-format and fails if there is one.
# --fix rewrites those files in place instead. CLANG_FORMAT picks the binary (version 14).
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--fix]" >&2
  exit 2
fi

# Files that differ, checked four at a time; build trees are not sources.
mapfile -t differ < <(git ls-files -z -- '*.cpp' '*.h' | grep -zv '^build' |
  xargs -0 -n 16 -P 4 sh -c 'for f; do "$0" --style=file "$f" | cmp -s - "$f" || echo "$f"; done' "$CLANG_FORMAT" |
  sort)

if [ ${#differ[@]} -eq 0 ]; then
  exit 0
fi
if [ $fix -eq 1 ]; then
  "$CLANG_FORMAT" --style=file -i "${differ[@]}"
  printf 'formatted %s\n' "${differ[@]}"
  exit 0
fi
printf '%s\n' "${differ[@]}"
echo "${#differ[@]} file(s) differ from .clang-format; scripts/check-format.sh --fix applies it" >&2
exit 1
