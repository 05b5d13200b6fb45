#!/bin/sh
# Runs the artifact benchmark: our extraction against `tar -xJf` and `7zz x`, our download against
# `curl -o`, and the MariaDB installer's extraction against `tar -xzf`, side by side on the same
# realistic files. Usage:
#   bench/compare_artifacts.sh [build-folder] [extra Google Benchmark flags...]
# The corpora are made once into $QBH_BENCH_CACHE (default $TMPDIR/qbh-bench-cache, about 2 GB
# with a run's outputs; the first time takes about 6 minutes, mostly the single-threaded xz).
# The medians of the repetitions are the figures to record (see bench/README.md).
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift

for tool in 7zz tar xz gzip curl diff cmp /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "compare_artifacts: $tool is missing (Debian packages 7zip, tar, xz-utils, gzip, curl, diffutils, time)" >&2
    exit 1
  fi
done

cache=${QBH_BENCH_CACHE:-${TMPDIR:-/tmp}/qbh-bench-cache}
export QBH_BENCH_CACHE="$cache"
cmake --build "$build" --target artifacts_bench
"$build/bench/make_bench_corpus" "$cache"
exec "$build/bench/artifacts_bench" --benchmark_counters_tabular=true "$@"
