#!/bin/sh
# Every C++ file of the project is laid out as .clang-format says; prints the first differences and fails
# otherwise. Generated files live in the build folder and are not looked at.
set -eu
root=$1
cd "$root"
formatter=$(command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "clang-format is not installed" >&2
  exit 1
fi
git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp' | xargs -0 "$formatter" --dry-run --Werror 2>&1 | head -40
git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp' | xargs -0 "$formatter" --dry-run --Werror >/dev/null 2>&1
