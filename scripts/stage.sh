# Sourced by the build scripts: timed stages and the compiler cache's settings.

# Runs `COMMAND...` as the stage NAME and prints one line with its duration:
#   stage NAME COMMAND...
# The line also says when the stage failed; the command's exit status is returned.
stage() {
  local name="$1"
  shift
  local start="$SECONDS" status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  local outcome="passed"
  if [ "$status" -ne 0 ]; then outcome="FAILED (exit $status)"; fi
  printf '== stage %-22s %3d:%02d  %s\n' "$name" $((took / 60)) $((took % 60)) "$outcome"
  return "$status"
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
