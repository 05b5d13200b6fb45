/*
 * Declares handlers that share one signature, so the route table can hold each of them as a
 * Handler. The database is reached through the state's pool, and path parameters are read by
 * position.
 */
#pragma once
// Players and their characters: read, create, save, ban and retire.
#include "framework_server/api_types.hpp"

namespace qbh::framework_server::player_routes {

HandlerResult get_player(const FrameworkApiState& state, const ApiRequest& request);
// Answers 201 with the stored player.
HandlerResult create_player(const FrameworkApiState& state, const ApiRequest& request);
// Changes just the members present in the body.
HandlerResult update_player(const FrameworkApiState& state, const ApiRequest& request);
// Bans the player instead of removing the row.
HandlerResult delete_player(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult characters_by_license(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult character_exists(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult create_character(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult get_character(const FrameworkApiState& state, const ApiRequest& request);
HandlerResult update_character(const FrameworkApiState& state, const ApiRequest& request);
// A soft delete in the database layer.
HandlerResult delete_character(const FrameworkApiState& state, const ApiRequest& request);

}  // namespace qbh::framework_server::player_routes
