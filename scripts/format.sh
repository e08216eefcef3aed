#!/usr/bin/env bash
# Formats the tree's C++ sources (the files git tracks) with clang-format-14 and the committed
# .clang-format, or checks them:
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; names each file that differs and fails if any does
#
# The build's targets `format` and `format-check` run the same; scripts/test.sh runs the check.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${KESTREL_CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null; then
    echo "$0: $clang_format is missing (Debian package clang-format-14)" >&2
    exit 2
fi

mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h' '*.c')
if [ "${1:-}" != "--check" ]; then
    printf '%s\0' "${sources[@]}" | xargs -0 -n 50 "$clang_format" -i
    exit 0
fi

# --dry-run names each differing place as FILE:LINE:COLUMN: error: ...
status=0
report=$(printf '%s\0' "${sources[@]}" |
    xargs -0 -n 50 "$clang_format" --dry-run --Werror 2>&1) || status=$?
differing=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' <<<"$report" | sort -u)
if [ -n "$differing" ]; then
    echo "not formatted as .clang-format says (scripts/format.sh rewrites them):" >&2
    echo "$differing" | sed 's/^/  /' >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "$report" >&2
    exit 1
fi
echo "all ${#sources[@]} C++ sources are formatted"
