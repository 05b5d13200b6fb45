#pragma once
// A fixed set of threads that run the handlers of requests, beside the I/O threads: a handler may
// wait on a database for as long as it must without holding up other connections.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qbh::http_server {

class HandlerPool {
 public:
  // An idle thread watches the queue this long before it sleeps: under load the next request comes
  // sooner than a sleeping thread would wake.
  static constexpr std::chrono::microseconds kWatchBeforeSleep{50};

  // `name`: the threads' name as tools show it (at most 15 bytes).
  HandlerPool(std::size_t threads, std::string name);
  // Lets the running jobs finish, drops the queued ones, joins the threads.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  std::size_t sleeping_ = 0;
  std::string name_;
  std::vector<std::thread> threads_;
};

}  // namespace qbh::http_server
