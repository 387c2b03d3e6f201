#!/usr/bin/env bash
# Builds the benchmarks in an optimised build and runs them one after the other. Each prints
# its own figures against a baseline measured in the same process. ffmpeg is installed for
# the narration benchmark's comparison only; the tests never need it.
#   scripts/bench.sh [benchmark name...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$top/build-bench"

SORVANE_EXTRA_PACKAGES="ffmpeg" "$top/scripts/setup.sh" "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=ON

if [ "$#" -gt 0 ]; then
    benches=("$@")
else
    mapfile -t benches < <(find "$build_dir/bench" -maxdepth 1 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for bench in "${benches[@]}"; do
    echo "== $bench"
    (cd "$build_dir/bench" && QT_QPA_PLATFORM=offscreen "./$bench")
done
