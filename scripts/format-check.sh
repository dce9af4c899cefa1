#!/bin/sh
# Checks the C++ lines a change touches against .clang-format: the lines
# that differ between BASE and the working tree, committed or not. The rest
# of the tree is left as it is written, so an old line never fails the check.
#
#   scripts/format-check.sh [BASE]   BASE: by default where this branch left
#                                     main (HEAD itself on main)
#   scripts/format-check.sh --fix [BASE]   formats those lines in place
#
# Exit 0 when they are formatted, 1 with the diff that would format them.
# Needs clang-format (sudo apt-get install clang-format).
set -eu
cd "$(dirname "$0")/.."

fix=false
if [ "${1:-}" = "--fix" ]; then
    fix=true
    shift
fi
if ! command -v git-clang-format >/dev/null 2>&1; then
    echo "format-check: clang-format is not installed (sudo apt-get install clang-format)" >&2
    exit 2
fi
base=${1:-$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)}
extensions=cpp,h

if $fix; then
    git clang-format --force --extensions "$extensions" "$base"
    exit 0
fi
out=$(git clang-format --diff --extensions "$extensions" "$base" 2>&1) || true
case "$out" in
"" | "no modified files to format" | "clang-format did not modify any files")
    echo "format-check: the lines changed since $(git rev-parse --short "$base") are formatted"
    exit 0
    ;;
esac
printf '%s\n' "$out"
echo "format-check: the lines above differ from .clang-format (scripts/format-check.sh --fix formats them)" >&2
exit 1
