#pragma once
// Discord's REST rate limits as its replies announce them. Each route and top-level id has a bucket
// (X-RateLimit-Bucket names it, and routes that share a name share a bucket per top-level id);
// X-RateLimit-Remaining 0 holds the bucket until X-RateLimit-Reset-After has passed; a 429 holds the
// bucket, or every bucket when it is global, for its retry_after; interaction callbacks and
// follow-ups are exempt from the global limit, as Discord exempts them. Calls of one bucket go one
// at a time, so none of them races past an exhausted bucket: callers that queued on a bucket before
// Discord named it go on in the named one. Every wait is capped: a call that would have to wait
// longer than the cap, or past its deadline, fails at once instead. Buckets that nobody uses and
// whose reset has passed are dropped (each interaction has buckets of its own).
#include "core/http_client.hpp"
#include "core/result.hpp"
#include "discord/limits.hpp"
#include "discord/rest_error.hpp"
#include "discord/route.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace qbh::discord {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(RestLimits limits);

  struct Bucket;
  // Holds the route's bucket from before the send until its reply has been recorded.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<Bucket> bucket, std::unique_lock<std::timed_mutex> hold);

   private:
    friend class RateLimiter;
    std::shared_ptr<Bucket> bucket_;
    std::unique_lock<std::timed_mutex> hold_;
  };

  // Waits until the route may be sent. Fails when the wait is longer than the cap, reaches past
  // `deadline`, or a stop is requested.
  Result<Ticket> acquire(const Route& route, Clock::time_point deadline, const std::stop_token& stop);

  // Records what the reply announced and releases the bucket. For a 429 it answers how long to
  // wait before the next try (the next acquire waits it out).
  std::optional<std::chrono::milliseconds> record(Ticket ticket, const Route& route, const http::Response& reply,
                                                  const RestErrorBody& error_body);

  // Buckets held now, provisional and named.
  std::size_t bucket_count() const;

 private:
  std::shared_ptr<Bucket> bucket_for(const Route& route);
  std::shared_ptr<Bucket> bucket_named(const std::string& key);
  // The bucket Discord named `key`, which the call's bucket becomes or hands its callers to.
  std::shared_ptr<Bucket> name_bucket(const std::shared_ptr<Bucket>& bucket, const std::string& key);
  void drop_idle_buckets(Clock::time_point now);
  Result<void> wait_until(Clock::time_point until, Clock::time_point deadline, const std::stop_token& stop,
                          std::string_view what);
  Result<void> take_global_slot(const Route& route, Clock::time_point deadline, const std::stop_token& stop);

  RestLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> bucket_names_;  // template path -> Discord's bucket
  // Each bucket under one key: its route's until Discord names it, then Discord's name.
  std::unordered_map<std::string, std::shared_ptr<Bucket>> buckets_;
  std::size_t sweep_at_;
  Clock::time_point global_until_{};
  Clock::time_point window_start_{};
  int window_count_ = 0;
};

// Seconds (fractions allowed) as a wait; a negative, huge or unreadable value is none.
std::optional<std::chrono::milliseconds> seconds_to_wait(std::string_view text);

// For raw callers that keep their own retries: the wait a Retry-After or X-RateLimit-Reset-After
// header announces (`fallback` when absent or unreadable), never longer than the layer's longest
// wait, so no header can hold a caller for an hour.
std::chrono::milliseconds capped_wait(const std::optional<std::string>& header, std::chrono::milliseconds fallback,
                                      const RestLimits& limits);

}  // namespace qbh::discord
