/*
 * Answers GET requests over real HTTP from a table of scripted routes and keeps a record of each
 * request for the test to read. A single handler serves all paths: under mutex_ it records the
 * request and copies the route, then without the lock it waits, sets status and headers, and sends
 * the body whole or in blocks. The test's thread may change routes and read records meanwhile,
 * under the same mutex_. Waits go through http_, and a pause that answers false makes the handler
 * give up.
 */
#include "fakes/fake_artifact_server.hpp"

#include "platform/profile.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace qbh::testing {

namespace {

using namespace std::chrono_literals;

constexpr int kNotFound = 404;
constexpr int kServiceUnavailable = 503;
constexpr std::size_t kCommitHashDigits = 40;

}  // namespace

ArtifactRoute ArtifactRoute::page(std::string html, std::string content_type) {
  ArtifactRoute route;
  route.body = std::move(html);
  route.content_type = std::move(content_type);
  return route;
}

// The content type stays at the route's default.
ArtifactRoute ArtifactRoute::archive(std::string bytes) {
  ArtifactRoute route;
  route.body = std::move(bytes);
  return route;
}

ArtifactRoute ArtifactRoute::status_only(int status) {
  ArtifactRoute route;
  route.status = status;
  return route;
}

// The location is sent as given, so a test can script relative and absolute targets.
ArtifactRoute ArtifactRoute::redirect(std::string location, int status) {
  ArtifactRoute route;
  route.status = status;
  route.headers.emplace_back("Location", std::move(location));
  return route;
}

FakeArtifactServer::FakeArtifactServer() {
  http_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // The answer for a path without a script; a route found below replaces it.
    ArtifactRoute route = ArtifactRoute::status_only(kNotFound);
    {
      // Held just for the record and the copy. A delay or stall under the lock would block route()
      // and requests() in the test's thread.
      const std::lock_guard lock(mutex_);
      ArtifactRequest recorded{request.path, {}};
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
      // Recorded before the delay, so a test can see a request whose answer is still pending.
      requests_.push_back(std::move(recorded));
      if (const auto found = routes_.find(request.path); found != routes_.end()) route = found->second;
    }
    if (route.delay > 0ms && !pause(route.delay)) {
      response.status = kServiceUnavailable;
      return;
    }
    response.status = route.status;
    for (const auto& [name, value] : route.headers) response.set_header(name, value);
    // block_bytes alone does not leave the plain path; it counts only along with one of these
    // four.
    const bool plain = !route.chunked && !route.stall_after && !route.cut_after && route.block_pause == 0ms;
    if (plain) {
      if (!route.body.empty()) response.set_content(route.body, route.content_type.c_str());
      return;
    }

    // The body in blocks: paced, stalled or cut short as scripted. Returns false to drop the connection.
    auto body = std::make_shared<const std::string>(std::move(route.body));
    // httplib calls the provider after this handler has returned, so everything is captured by
    // value and the body is shared. The route's own body was moved out above, so copying the route
    // does not copy the bytes.
    const auto send_from = [this, body, route](std::size_t offset, httplib::DataSink& sink) {
      // With 10 bytes, blocks of 4 and a cut after 6, the calls send 4 and 2 bytes, and the third,
      // at offset 6, drops the connection. A cut at the same offset as a stall wins.
      if (route.cut_after && offset >= *route.cut_after) return false;
      if (route.stall_after && offset >= *route.stall_after) {
        hang();
        return false;
      }
      // The first block goes out without a pause.
      if (offset > 0 && route.block_pause > 0ms && !pause(route.block_pause)) return false;
      std::size_t length = std::min(route.block_bytes, body->size() - offset);
      // Shortens the block so that it ends exactly on the limit; the checks above then fire on the
      // next call.
      if (route.stall_after) length = std::min(length, *route.stall_after - offset);
      if (route.cut_after) length = std::min(length, *route.cut_after - offset);
      return sink.write(body->data() + offset, length);
    };
    if (route.chunked) {
      response.set_chunked_content_provider(route.content_type,
                                            [send_from, body](std::size_t offset, httplib::DataSink& sink) {
                                              // A chunked body announces no length, so the
                                              // provider itself has to end it. This comes before
                                              // the scripted limits, so a cut or stall at or past
                                              // the body's end has no effect.
                                              if (offset >= body->size()) {
                                                sink.done();
                                                return true;
                                              }
                                              return send_from(offset, sink);
                                            });
    } else {
      // The full size is announced up front, so after a cut the client can tell that the body came
      // up short.
      response.set_content_provider(
          body->size(), route.content_type,
          [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send_from(offset, sink); });
    }
  });

  // Started after the handler is registered, so the first request already finds it.
  http_.start("fake artifact server");
}

FakeArtifactServer::~FakeArtifactServer() = default;

std::string FakeArtifactServer::base_url() const { return http_.url(); }

std::string FakeArtifactServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::string FakeArtifactServer::listing_path() const { return platform::profile::kArtifactChannelPath; }

std::string FakeArtifactServer::listing_url() const { return url(listing_path()); }

void FakeArtifactServer::route(const std::string& path, ArtifactRoute route) {
  const std::lock_guard lock(mutex_);
  // Replaces an earlier script for the path; a request that has already copied its route is not
  // affected.
  routes_[path] = std::move(route);
}

void FakeArtifactServer::set_listing(std::string html) { route(listing_path(), ArtifactRoute::page(std::move(html))); }

// Scripts the hops from the last to the first. Prefix "/r", count 3 and target "/end" give /r/3 to
// /r/2 to /r/1 to /end, and "/r/3" is answered as the start. With a count of 0 nothing is scripted
// and the target itself comes back.
std::string FakeArtifactServer::redirect_chain(const std::string& prefix, int count, const std::string& target) {
  for (int hop = count; hop >= 1; --hop) {
    const std::string next = hop == 1 ? target : fmt::format("{}/{}", prefix, hop - 1);
    route(fmt::format("{}/{}", prefix, hop), ArtifactRoute::redirect(next));
  }
  return count > 0 ? fmt::format("{}/{}", prefix, count) : target;
}

std::vector<ArtifactRequest> FakeArtifactServer::requests() const {
  // Answers a copy, because handler threads may append while the test looks through it.
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ArtifactRequest> FakeArtifactServer::requests_to(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  std::vector<ArtifactRequest> matching;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
               [path](const ArtifactRequest& request) { return request.path == path; });
  return matching;
}

// Rows keep the order given and the hrefs go in unescaped. The navigation adds two links of its
// own, "../" and "#latest", which a parser of the listing has to pass over.
std::string FakeArtifactServer::listing_page(const std::vector<std::string>& hrefs) {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Artifacts</title></head><body>\n"
      "<nav><a href=\"../\">Parent directory</a> <a class=\"button is-link\" href=\"#latest\">Latest</a></nav>\n"
      "<table class=\"table\"><thead><tr><th>Name</th><th>Size</th><th>Date</th></tr></thead><tbody>\n";
  for (const auto& href : hrefs) {
    html += fmt::format(
        "<tr><td><a class=\"panel-block\" href=\"{}\"><span class=\"level-left\">{}</span></a></td>"
        "<td>95.1 MiB</td><td>2024-05-01 10:00</td></tr>\n",
        href, href);
  }
  html += "</tbody></table></body></html>\n";
  return html;
}

std::string FakeArtifactServer::archive_bytes(std::size_t size) {
  const auto& magic = platform::profile::kArtifactArchiveMagic;
  std::string bytes(size, '\0');
  for (std::size_t index = 0; index < size; ++index) {
    // The magic comes first, then a fixed pattern that a test can build again to compare: past the
    // magic, index 100 holds 13100 % 251 = 48. A size below the magic's length gives only its
    // beginning.
    bytes[index] = index < magic.size() ? static_cast<char>(magic[index]) : static_cast<char>((index * 131) % 251);
  }
  return bytes;
}

std::string FakeArtifactServer::commit_hash(char digit) { return std::string(kCommitHashDigits, digit); }

bool FakeArtifactServer::pause(std::chrono::milliseconds limit) { return http_.pause(limit); }

// Holds the handler's thread until the server stops, which is how a stalled download is played.
void FakeArtifactServer::hang() { http_.wait_until_stopping(); }

}  // namespace qbh::testing
