#include "app/app_core.hpp"

#include "app/commands.hpp"
#include "app/initial_state.hpp"
#include "commands/discord_bot/discord_bot_commands.hpp"
#include "commands/mariadb/app_paths.hpp"

namespace qbh::app {

namespace {
ManagedState placed_state() {
  ManagedState state;
  place_initial_state(state);
  return state;
}
}  // namespace

AppCore::AppCore(shell::Shell& shell)
    : state_(placed_state()),
      table_(build_command_table()),
      handle_(shell, state_, runtime_),
      dispatcher_(table_, handle_) {
  discord_bot_commands::install_stop_routine(handle_);
  // Option files left by clients of an earlier run that was killed: nothing of this run uses one yet.
  mariadb::empty_client_tmp_dir(handle_);
}

}  // namespace qbh::app
