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

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int> header_int(const http::Response& reply, std::string_view name) {
  const auto value = reply.header(name);
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
  return number;
}

std::chrono::milliseconds from_seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

}  // namespace

std::optional<std::chrono::milliseconds> seconds_to_wait(std::string_view text) {
  text = trim(text);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestBelievableWaitSeconds) return std::nullopt;
  return from_seconds(seconds);
}

std::chrono::milliseconds capped_wait(const std::optional<std::string>& header, std::chrono::milliseconds fallback,
                                      const RestLimits& limits) {
  const auto announced = header ? seconds_to_wait(*header) : std::nullopt;
  return std::min(announced.value_or(fallback), limits.max_wait);
}

struct RateLimiter::Bucket {
  // Held by the call in flight: calls of one bucket go one at a time.
  std::timed_mutex in_flight;
  // Guarded by in_flight.
  int remaining = 1;
  Clock::time_point reset_at{};
};

RateLimiter::Ticket::Ticket(std::shared_ptr<Bucket> bucket, std::unique_lock<std::timed_mutex> hold)
    : bucket_(std::move(bucket)), hold_(std::move(hold)) {}

RateLimiter::RateLimiter(RestLimits limits) : limits_(limits) {}

std::shared_ptr<RateLimiter::Bucket> RateLimiter::bucket_named(const std::string& key) {
  auto& slot = buckets_[key];
  if (!slot) slot = std::make_shared<Bucket>();
  return slot;
}

std::shared_ptr<RateLimiter::Bucket> RateLimiter::bucket_for(const Route& route) {
  const std::lock_guard lock(mutex_);
  const auto named = bucket_names_.find(route.template_path);
  if (named == bucket_names_.end()) return bucket_named(route.bucket_key());
  return bucket_named(named->second + " " + route.major);
}

Result<void> RateLimiter::wait_until(Clock::time_point until, Clock::time_point deadline, const std::stop_token& stop,
                                     std::string_view what) {
  const auto now = Clock::now();
  if (until <= now) return success();
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  if (wait > limits_.max_wait || until > deadline) {
    return make_error("rate limited by Discord ({}) for {:.1f} s, longer than this call may wait", what,
                      static_cast<double>(wait.count()) / 1000.0);
  }
  if (!tasks::sleep_for(stop, wait)) return make_error("the Discord client is shutting down");
  return success();
}

Result<void> RateLimiter::take_global_slot(const Route& route, Clock::time_point deadline, const std::stop_token& stop) {
  for (;;) {
    Clock::time_point until;
    {
      const std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      if (global_until_ > now) {
        until = global_until_;
      } else if (route.global_exempt) {
        return success();
      } else {
        if (now - window_start_ >= kGlobalWindow) {
          window_start_ = now;
          window_count_ = 0;
        }
        if (window_count_ < limits_.global_requests_per_second) {
          ++window_count_;
          return success();
        }
        until = window_start_ + kGlobalWindow;
      }
    }
    if (auto waited = wait_until(until, deadline, stop, "global"); !waited) return waited;
  }
}

Result<RateLimiter::Ticket> RateLimiter::acquire(const Route& route, Clock::time_point deadline,
                                                 const std::stop_token& stop) {
  auto bucket = bucket_for(route);
  std::unique_lock hold(bucket->in_flight, std::defer_lock);
  if (!hold.try_lock_until(deadline)) {
    return make_error("timed out waiting for earlier Discord requests of {}", route.template_path);
  }
  if (bucket->remaining <= 0) {
    if (auto waited = wait_until(bucket->reset_at, deadline, stop, route.template_path); !waited) {
      return std::move(waited).take_error();
    }
    bucket->remaining = 1;  // the reset has passed; the next reply tells the real count
  }
  if (auto slot = take_global_slot(route, deadline, stop); !slot) return std::move(slot).take_error();
  return Ticket(std::move(bucket), std::move(hold));
}

std::optional<std::chrono::milliseconds> RateLimiter::record(Ticket ticket, const Route& route,
                                                             const http::Response& reply,
                                                             const RestErrorBody& error_body) {
  const auto now = Clock::now();
  std::shared_ptr<Bucket> bucket = ticket.bucket_;
  if (const auto name = reply.header("X-RateLimit-Bucket"); name && !trim(*name).empty()) {
    const std::lock_guard lock(mutex_);
    const std::string hash(trim(*name));
    bucket_names_[route.template_path] = hash;
    const auto key = hash + " " + route.major;
    auto named = bucket_named(key);
    if (named != bucket) {
      // The first reply named the bucket; from now on it is kept under that name. Its state is
      // guarded by its own in-flight lock, which nobody holds before the name is known.
      std::unique_lock other(named->in_flight, std::try_to_lock);
      if (other.owns_lock()) bucket = named;
    }
  }
  const auto remaining = header_int(reply, "X-RateLimit-Remaining");
  const auto reset_after = reply.header("X-RateLimit-Reset-After");
  const auto reset_wait = reset_after ? seconds_to_wait(*reset_after) : std::nullopt;
  const auto update = [&](Bucket& target) {
    if (remaining) target.remaining = *remaining;
    if (reset_wait) target.reset_at = now + *reset_wait;
  };
  if (bucket == ticket.bucket_) {
    update(*bucket);
  } else {
    const std::lock_guard other(bucket->in_flight);
    update(*bucket);
  }

  if (reply.status != 429) return std::nullopt;

  std::optional<std::chrono::milliseconds> wait;
  if (error_body.retry_after) wait = from_seconds(std::min(*error_body.retry_after, kLongestBelievableWaitSeconds));
  if (!wait) {
    if (const auto header = reply.header("Retry-After")) wait = seconds_to_wait(*header);
  }
  if (!wait) wait = reset_wait;
  if (!wait) wait = std::chrono::milliseconds(1000);
  const auto global_header = reply.header("X-RateLimit-Global");
  const bool global = error_body.global || (global_header && trim(*global_header) == "true");
  if (global) {
    const std::lock_guard lock(mutex_);
    global_until_ = std::max(global_until_, now + *wait);
  } else {
    // A user or shared limit: this bucket waits; the next acquire sleeps until then.
    const auto hold_bucket = [&](Bucket& target) {
      target.remaining = 0;
      target.reset_at = now + *wait;
    };
    if (bucket == ticket.bucket_) {
      hold_bucket(*bucket);
    } else {
      const std::lock_guard other(bucket->in_flight);
      hold_bucket(*bucket);
    }
    ticket.bucket_->remaining = 0;
    ticket.bucket_->reset_at = now + *wait;
  }
  return wait;
}

}  // namespace qbh::discord
