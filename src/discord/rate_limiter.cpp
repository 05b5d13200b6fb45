/*
 * Paces REST calls by Discord's rate limits. acquire finds the route's bucket, takes its lane,
 * sleeps until an exhausted bucket resets, takes a slot of the global limit and returns a Ticket
 * that keeps the lane held. The caller sends the request and passes the ticket with the reply to
 * record, which updates the counts and lets the next call in. mutex_ guards the maps, the global
 * window and the buckets' counts; it is released before any sleep and is taken after a lane, never
 * before one.
 */
#include "discord/rate_limiter.hpp"

#include "core/task_runtime.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace qbh::discord {

namespace {

// No announced wait is believed beyond a day; it would only be a broken header.
constexpr double kLongestBelievableWaitSeconds = 86'400.0;
constexpr auto kGlobalWindow = std::chrono::seconds(1);

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts a whole non-negative number only: "12" gives 12, while "12.5", "-1" and an empty value
// give none, as if the header were absent.
std::optional<int> header_int(const http::Response& reply, std::string_view name) {
  const auto value = reply.header(name);
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
  return number;
}

// Rounds up so that a wait never ends before the announced moment: 0.0004 s becomes 1 ms, not 0.
std::chrono::milliseconds from_seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

}  // namespace

std::optional<std::chrono::milliseconds> seconds_to_wait(std::string_view text) {
  text = trim(text);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which must not reach the integer cast in from_seconds.
  // "1.5" passes and gives 1500 ms.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestBelievableWaitSeconds) return std::nullopt;
  return from_seconds(seconds);
}

std::chrono::milliseconds capped_wait(const std::optional<std::string>& header, std::chrono::milliseconds fallback,
                                      const RestLimits& limits) {
  const auto announced = header ? seconds_to_wait(*header) : std::nullopt;
  // The cap applies to the fallback as well as to the announced wait.
  return std::min(announced.value_or(fallback), limits.max_wait);
}

struct RateLimiter::Bucket {
  // Held by the call in flight: calls of one bucket go one at a time.
  std::timed_mutex in_flight;
  // The rest is guarded by the limiter's mutex.
  std::string key;
  // One call may go out before anything is known about the bucket; its reply brings the real
  // count.
  int remaining = 1;
  Clock::time_point reset_at{};
  // Discord named this provisional bucket after one that was already known: its waiting callers
  // go on in that one.
  std::shared_ptr<Bucket> moved_to;
};

// `hold_` is declared after `bucket_` and so destroyed first: the lane is unlocked while the
// bucket that owns the mutex is still alive. A ticket dropped without record frees the lane and
// leaves the counts as they were.
RateLimiter::Ticket::Ticket(std::shared_ptr<Bucket> bucket, std::unique_lock<std::timed_mutex> hold)
    : bucket_(std::move(bucket)), hold_(std::move(hold)) {}

RateLimiter::RateLimiter(RestLimits limits) : limits_(limits), sweep_at_(limits.buckets_between_sweeps) {}

std::size_t RateLimiter::bucket_count() const {
  const std::lock_guard lock(mutex_);
  return buckets_.size();
}

// Finds or creates the bucket. The caller must hold mutex_, which is not recursive, so this must
// not lock it again.
std::shared_ptr<RateLimiter::Bucket> RateLimiter::bucket_named(const std::string& key) {
  auto& slot = buckets_[key];
  if (!slot) {
    slot = std::make_shared<Bucket>();
    slot->key = key;
  }
  return slot;
}

std::shared_ptr<RateLimiter::Bucket> RateLimiter::bucket_for(const Route& route) {
  const std::lock_guard lock(mutex_);
  // The sweep runs before this call takes its own reference, so the returned bucket cannot be
  // swept away here.
  if (buckets_.size() >= sweep_at_) drop_idle_buckets(Clock::now());
  const auto named = bucket_names_.find(route.template_path);
  if (named == bucket_names_.end()) return bucket_named(route.bucket_key());
  // The key must be built exactly as in record, or the route would get a second bucket: name "abc"
  // and top-level id "42" give "abc 42".
  return bucket_named(named->second + " " + route.major);
}

void RateLimiter::drop_idle_buckets(Clock::time_point now) {
  // Only the map holds an idle bucket: every caller, ticket and moved bucket that uses one holds a
  // reference of its own, and new references are only taken under the lock.
  std::erase_if(buckets_, [now](const auto& entry) {
    const auto& bucket = entry.second;
    return bucket.use_count() == 1 && bucket->reset_at <= now;
  });
  // The threshold moves with what survived, so busy buckets do not cause a sweep on every call:
  // with 30 left and 100 between sweeps, the next one comes at 130.
  sweep_at_ = buckets_.size() + limits_.buckets_between_sweeps;
}

std::shared_ptr<RateLimiter::Bucket> RateLimiter::name_bucket(const std::shared_ptr<Bucket>& bucket,
                                                              const std::string& key) {
  if (bucket->key == key) return bucket;
  // The old key is removed only if it still leads to this very bucket; another bucket stored under
  // it must stay.
  if (const auto found = buckets_.find(bucket->key); found != buckets_.end() && found->second == bucket) {
    buckets_.erase(found);
  }
  auto& slot = buckets_[key];
  if (!slot) {
    // The callers queued on it stay in its lane, which is now the named bucket's.
    bucket->key = key;
    slot = bucket;
    return bucket;
  }
  // The key is taken by another bucket, so this one leaves a forwarding pointer. Callers already
  // queued on its lane find it in acquire and queue again on the named bucket.
  bucket->moved_to = slot;
  return slot;
}

Result<void> RateLimiter::wait_until(Clock::time_point until, Clock::time_point deadline, const std::stop_token& stop,
                                     std::string_view what) {
  const auto now = Clock::now();
  if (until <= now) return success();
  // Rounded up so that the sleep does not end just short of `until`: 1.2 ms left becomes 2 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  if (wait > limits_.max_wait || until > deadline) {
    return make_error("rate limited by Discord ({}) for {:.1f} s, longer than this call may wait", what,
                      static_cast<double>(wait.count()) / 1000.0);
  }
  // sleep_for returning false is taken as a stop request, so a shutdown ends the wait with an
  // error.
  if (!tasks::sleep_for(stop, wait)) return make_error("the Discord client is shutting down");
  return success();
}

Result<void> RateLimiter::take_global_slot(const Route& route, Clock::time_point deadline, const std::stop_token& stop) {
  // Neither held nor counted by the global limit: an interaction has 3 s for its first answer, and a
  // global hold would make every one miss it.
  if (route.global_exempt) return success();
  for (;;) {
    Clock::time_point until;
    {
      const std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      if (global_until_ > now) {
        // A hold from a global 429 comes before the count; no slot is used while it lasts.
        until = global_until_;
      } else {
        if (now - window_start_ >= kGlobalWindow) {
          window_start_ = now;
          window_count_ = 0;
        }
        // With a limit of 50, calls 1 to 50 of a window pass and the next waits until one second
        // after the window began.
        if (window_count_ < limits_.global_requests_per_second) {
          ++window_count_;
          return success();
        }
        until = window_start_ + kGlobalWindow;
      }
    }
    // After the sleep the loop checks again, since other callers may have filled the new window or
    // a new global hold may have begun.
    if (auto waited = wait_until(until, deadline, stop, "global"); !waited) return waited;
  }
}

Result<RateLimiter::Ticket> RateLimiter::acquire(const Route& route, Clock::time_point deadline,
                                                 const std::stop_token& stop) {
  auto bucket = bucket_for(route);
  // Declared after `bucket` so that an early return unlocks the lane before the reference to its
  // bucket goes.
  std::unique_lock<std::timed_mutex> hold;
  std::optional<Clock::time_point> until;
  for (;;) {
    hold = std::unique_lock(bucket->in_flight, std::defer_lock);
    if (!hold.try_lock_until(deadline)) {
      return make_error("timed out waiting for earlier Discord requests of {}", route.template_path);
    }
    const std::lock_guard lock(mutex_);
    if (!bucket->moved_to) {
      // The reset time is copied under mutex_ and slept out below without it. The lane stays held
      // meanwhile, so later calls of this bucket queue behind this one.
      if (bucket->remaining <= 0) until = bucket->reset_at;
      break;
    }
    auto next = bucket->moved_to;
    // The lane must be unlocked before `bucket` is replaced, because that may free the old bucket
    // together with its mutex. `next` is copied first for the same reason.
    hold.unlock();
    bucket = std::move(next);
  }
  if (until) {
    if (auto waited = wait_until(*until, deadline, stop, route.template_path); !waited) {
      return std::move(waited).take_error();
    }
    const std::lock_guard lock(mutex_);
    bucket->remaining = 1;  // the reset has passed; the next reply tells the real count
  }
  // The global slot comes last, so a call does not use one up while it still waits for its bucket.
  if (auto slot = take_global_slot(route, deadline, stop); !slot) return std::move(slot).take_error();
  return Ticket(std::move(bucket), std::move(hold));
}

std::optional<std::chrono::milliseconds> RateLimiter::record(Ticket ticket, const Route& route,
                                                             const http::Response& reply,
                                                             const RestErrorBody& error_body) {
  const auto now = Clock::now();
  const auto remaining = header_int(reply, "X-RateLimit-Remaining");
  const auto reset_after = reply.header("X-RateLimit-Reset-After");
  const auto reset_wait = reset_after ? seconds_to_wait(*reset_after) : std::nullopt;

  std::optional<std::chrono::milliseconds> wait;
  bool global = false;
  if (reply.status == 429) {
    // The wait is taken from the body first, then from Retry-After, then from the reset header,
    // and is one second if none can be read. A retry_after of 0.25 gives 250 ms.
    if (error_body.retry_after) wait = from_seconds(std::min(*error_body.retry_after, kLongestBelievableWaitSeconds));
    if (!wait) {
      if (const auto header = reply.header("Retry-After")) wait = seconds_to_wait(*header);
    }
    if (!wait) wait = reset_wait;
    if (!wait) wait = std::chrono::milliseconds(1000);
    const auto global_header = reply.header("X-RateLimit-Global");
    global = error_body.global || (global_header && trim(*global_header) == "true");
  }

  // This lock is released before the `ticket` parameter is destroyed, so the next caller gets the
  // lane only after the counts are up to date.
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Bucket> bucket = ticket.bucket_;
  if (const auto name = reply.header("X-RateLimit-Bucket"); name && !trim(*name).empty()) {
    const std::string hash(trim(*name));
    // Learned per template path, so later calls of the route with other top-level ids go straight
    // to a named bucket.
    bucket_names_[route.template_path] = hash;
    bucket = name_bucket(bucket, hash + " " + route.major);
  }
  // `bucket` may now be the named one while the ticket still holds the old lane; mutex_ is what
  // protects these fields. A missing or unreadable header keeps the earlier value.
  if (remaining) bucket->remaining = *remaining;
  if (reset_wait) bucket->reset_at = now + *reset_wait;
  if (!wait) return std::nullopt;
  if (global) {
    // The later end wins, so a shorter hold reported by another reply cannot cut a longer one
    // short.
    global_until_ = std::max(global_until_, now + *wait);
  } else {
    // A user or shared limit: this bucket waits; the next acquire sleeps until then.
    bucket->remaining = 0;
    // Replaces the reset set above, so after a 429 the bucket waits for the retry time even if the
    // reset header named another moment.
    bucket->reset_at = now + *wait;
  }
  return wait;
}

}  // namespace qbh::discord
