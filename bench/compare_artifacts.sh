#!/bin/sh
# Runs the artifact benchmark: our extraction against `7zz x` and `tar -xJf`, and our download
# against `curl -o`, side by side on the same generated files. Usage:
#   bench/compare_artifacts.sh [build-folder] [extra Google Benchmark flags...]
# The counters carry both times (ours_s, ref_s) or throughputs (ours_MBps, curl_MBps) and their
# ratio; the medians of the repetitions are the figures to record.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift

for tool in 7zz tar xz curl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "compare_artifacts: $tool is missing (Debian packages 7zip, tar, xz-utils, curl)" >&2
    exit 1
  fi
done

cmake --build "$build" --target artifacts_bench
# The generated tree and archives (under 1 GB at the peak) go below TMPDIR.
exec "$build/bench/artifacts_bench" --benchmark_counters_tabular=true "$@"
