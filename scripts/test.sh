#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite (not the benchmarks).
#   scripts/test.sh             plain build in build-tests/
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

build_dir="$top/build-tests"
options=(-DSORVANE_WERROR=ON -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCH=OFF -DSORVANE_BUILD_SERVICE=ON)
for argument in "$@"; do
    case "$argument" in
        --sanitize) build_dir="$top/build-sanitize"; options+=(-DSORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
        *) echo "unknown option: $argument (use --sanitize)" >&2; exit 2 ;;
    esac
done

# Only the tests need these: the package build and the checks of the .desktop file.
SORVANE_EXTRA_PACKAGES="${SORVANE_EXTRA_PACKAGES:-} rpm bzip2 desktop-file-utils" \
    "$top/scripts/setup.sh" "$build_dir" "${options[@]}"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)"
