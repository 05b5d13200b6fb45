#include "framework_server/router.hpp"

#include "core/utf8.hpp"
#include "framework_server/errors.hpp"
#include "framework_server/url_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qbh::framework_server {

namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kHead = "HEAD";

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') return segments;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

}  // namespace

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

void Router::add(std::string_view method, std::string_view pattern, BodyKind body, Handler handler) {
  auto existing = std::find_if(paths_.begin(), paths_.end(), [&](const Path& p) { return p.pattern == pattern; });
  if (existing == paths_.end()) {
    Path path{std::string(pattern), {}, {}};
    for (const std::string_view segment : split_segments(pattern)) {
      const bool parameter = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
      path.segments.push_back(Segment{parameter ? std::string() : std::string(segment), parameter});
    }
    paths_.push_back(std::move(path));
    existing = paths_.end() - 1;
  }
  existing->routes.push_back(Route{std::string(method), body, std::move(handler)});
}

std::size_t Router::route_count() const {
  std::size_t count = 0;
  for (const Path& path : paths_) count += path.routes.size();
  return count;
}

const Router::Path* Router::match(const std::vector<std::string_view>& segments) const {
  const Path* best = nullptr;
  for (const Path& path : paths_) {
    if (path.segments.size() != segments.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < segments.size() && matches; ++i) {
      const Segment& segment = path.segments[i];
      matches = segment.parameter ? !segments[i].empty() : segment.text == segments[i];
    }
    if (!matches) continue;
    if (best == nullptr) {
      best = &path;
      continue;
    }
    // At the first segment where the two differ in kind, the static one wins.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (path.segments[i].parameter != best->segments[i].parameter) {
        if (!path.segments[i].parameter) best = &path;
        break;
      }
    }
  }
  return best;
}

Reply Router::dispatch(const FrameworkApiState& state, const IncomingRequest& request) const {
  const auto segments = split_segments(path_of(request.target));
  const Path* path = match(segments);
  if (path == nullptr) return Reply{http_status::not_found, {}, {}, {}};

  const std::string_view method = request.method == kHead ? kGet : request.method;
  const auto route = std::find_if(path->routes.begin(), path->routes.end(), [&](const Route& r) { return r.method == method; });
  if (route == path->routes.end()) {
    std::string allow;
    for (const Route& r : path->routes) {
      if (!allow.empty()) allow += ", ";
      allow += r.method;
      if (r.method == kGet) allow += ", HEAD";
    }
    return Reply{http_status::method_not_allowed, {}, {}, std::move(allow)};
  }

  ApiRequest api;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!path->segments[i].parameter) continue;
    std::string decoded = percent_decode(segments[i]);
    if (!utf8::is_valid(decoded)) {
      return plain_text_reply(http_status::bad_request, fmt::format(kBadPathParameter, api.params.size() + 1));
    }
    api.params.push_back(std::move(decoded));
  }
  api.query = query_of(request.target);
  if (route->body != BodyKind::none) {
    auto body = read_json_body(route->body, request.content_type, request.body);
    if (auto* refused = std::get_if<Reply>(&body)) return std::move(*refused);
    api.body = std::move(std::get<SortedJson>(body));
  }
  return to_reply(route->handler(state, api));
}

}  // namespace qbh::framework_server
