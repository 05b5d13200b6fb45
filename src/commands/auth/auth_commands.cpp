/*
 * Binds the interface's names for storage, token, device id and sign-in commands to the functions
 * that carry them out. Every entry is Mode::once, so the dispatcher runs it on the calling thread
 * and replies before returning.
 */
#include "commands/auth/auth_commands.hpp"

#include "commands/auth/oauth.hpp"
#include "commands/auth/secure_store.hpp"
#include "core/system_text.hpp"

namespace qbh::auth {

using app::Arg;
using app::args;
using app::Mode;

void register_commands(app::CommandTable& table) {
  // Keep the store commands on Mode::once: each change reads the whole file and rewrites it
  // without a lock, so as tasks two changes could overlap and one be lost.
  table.add("secure_store_set", Mode::once, args(Arg<std::string>{"key"}, Arg<std::string>{"value"}), secure_store_set);
  table.add("secure_store_get", Mode::once, args(Arg<std::string>{"key"}), secure_store_get);
  table.add("secure_store_delete", Mode::once, args(Arg<std::string>{"key"}), secure_store_delete);
  // Decoded values are passed by position. Both are strings, so swapping the two would still
  // compile and store each token under the other's key.
  table.add("save_tokens", Mode::once, args(Arg<std::string>{"accessToken"}, Arg<std::string>{"refreshToken"}),
            save_tokens);
  table.add("get_tokens", Mode::once, get_tokens);
  table.add("clear_tokens", Mode::once, clear_tokens);
  table.add("has_tokens", Mode::once, has_tokens);
  table.add("get_or_create_device_id", Mode::once, get_or_create_device_id);
  table.add("generate_oauth_state", Mode::once, generate_oauth_state);
  table.add("generate_pkce_challenge", Mode::once, generate_pkce_challenge);
  table.add("clear_oauth_state", Mode::once, clear_oauth_state);
  table.add("open_oauth_browser", Mode::once, args(Arg<SystemText>{"url"}), open_oauth_browser);
}

}  // namespace qbh::auth
