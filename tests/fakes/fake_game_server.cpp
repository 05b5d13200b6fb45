/*
 * Serves two fixed paths, each from a scripted reply that is looked up and counted under one
 * mutex, so tests can change answers and read counts while the server runs.
 */
#include "fakes/fake_game_server.hpp"

#include <httplib.h>

namespace qbh::testing {

namespace {
constexpr const char* kDynamicPath = "/dynamic.json";
constexpr const char* kPlayersPath = "/players.json";
}  // namespace

FakeGameServer::FakeGameServer() {
  replies_[kDynamicPath] = Reply{200, "{}"};
  replies_[kPlayersPath] = Reply{200, "[]"};
  for (const char* path : {kDynamicPath, kPlayersPath}) {
    // The path is captured as an owned string because it serves as the map key each time the
    // handler runs.
    server_.routes().Get(path, [this, path = std::string(path)](const httplib::Request&, httplib::Response& response) {
      std::lock_guard held(mutex_);
      ++requests_[path];
      const Reply& reply = replies_[path];
      response.status = reply.status;
      response.set_content(reply.body, "application/json");
    });
  }
  server_.start("fake game server");
}

void FakeGameServer::answer(const std::string& path, int status, std::string body) {
  std::lock_guard held(mutex_);
  replies_[path] = Reply{status, std::move(body)};
}

int FakeGameServer::requests(const std::string& path) const {
  std::lock_guard held(mutex_);
  // A lookup that does not insert, so a path nobody has requested reports 0.
  const auto it = requests_.find(path);
  return it == requests_.end() ? 0 : it->second;
}

}  // namespace qbh::testing
