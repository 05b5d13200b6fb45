# Sourced by the build scripts: timed stages and the compiler cache's settings.

# Runs `COMMAND...` as the stage NAME and prints one line with its duration:
#   stage NAME COMMAND...
# The line also says when the stage failed; the command's exit status is returned. A function run
# this way runs without `set -e` (bash's rule for commands tested by ||), so it chains its steps
# with && itself.
stage() {
  local name="$1"
  shift
  local start="$SECONDS" cpu_start status=0
  children_cpu_ticks
  cpu_start="$REPLY"
  "$@" || status=$?
  children_cpu_ticks
  local took=$((SECONDS - start)) cpu=$(((REPLY - cpu_start) / 100))
  local outcome="passed"
  if [ "$status" -ne 0 ]; then outcome="FAILED (exit $status)"; fi
  # The processor time beside the wall time: what the stage would take on one core, so runs on
  # machines of other sizes or loads compare.
  printf '== stage %-22s %3d:%02d  %-8s cpu %d:%02d\n' "$name" $((took / 60)) $((took % 60)) "$outcome" \
    $((cpu / 60)) $((cpu % 60))
  return "$status"
}

# The user and system time of every child this shell has waited for, in hundredths of a second
# (Linux's clock ticks), into REPLY: read in this shell itself, as a subshell would count its own.
children_cpu_ticks() {
  local -a fields
  read -r -a fields <"/proc/$$/stat"
  REPLY=$((fields[15] + fields[16]))
}

# The compiler cache (CMake compiles through ccache when it finds it, QBH_CCACHE=OFF turns it off).
# Every setting a user or machine already made is kept; what is left at ccache's default gets the
# project's: paths below the source folder hashed relative to it and the build folder left out of
# the hash, so every build folder and every clone of this machine share one cache, and a size cap
# that holds all four of CI's builds twice over.
qbh_ccache_settings() {
  local root="$1"
  command -v ccache >/dev/null 2>&1 || return 0
  local config
  config="$(ccache --show-config 2>/dev/null)" || return 0
  if grep -q '^(default) base_dir = *$' <<<"$config"; then export CCACHE_BASEDIR="$root"; fi
  if grep -q '^(default) hash_dir = true' <<<"$config"; then export CCACHE_NOHASHDIR=1; fi
  if grep -q '^(default) max_size = ' <<<"$config"; then export CCACHE_MAXSIZE=12G; fi
}
