#pragma once
// One lock per member, for work that must not run twice at once for the same member (a ticket's
// count and insert, a quiz click) while other members go on. A member's lock lives while it is held
// or waited for.
#include <condition_variable>
#include <set>
#include <mutex>
#include <string>
#include <utility>

namespace qbh::discord_bot {

class MemberLocks {
 public:
  class Held {
   public:
    Held(MemberLocks& locks, std::string member) : locks_(&locks), member_(std::move(member)) {}
    ~Held() {
      if (locks_ != nullptr) locks_->release(member_);
    }
    Held(Held&& other) noexcept : locks_(std::exchange(other.locks_, nullptr)), member_(std::move(other.member_)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;

   private:
    MemberLocks* locks_;
    std::string member_;
  };

  Held lock(const std::string& member) {
    std::unique_lock held(mutex_);
    released_.wait(held, [&] { return !busy_.contains(member); });
    busy_.insert(member);
    return Held(*this, member);
  }

 private:
  void release(const std::string& member) {
    {
      const std::lock_guard held(mutex_);
      busy_.erase(member);
    }
    released_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

}  // namespace qbh::discord_bot
