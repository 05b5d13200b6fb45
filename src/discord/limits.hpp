#pragma once
// Every number of the Discord layer: waits, bounds and sizes. Tests construct it with shorter waits.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qbh::discord {

using namespace std::chrono_literals;

struct RestLimits {
  // One HTTP exchange with Discord, connection included.
  std::chrono::milliseconds request_timeout = 15s;
  std::chrono::milliseconds connect_timeout = 10s;
  // The longest single rate-limit wait a call accepts; a longer one fails the call at once rather
  // than hold a command (or an interaction's 3 seconds) hostage.
  std::chrono::milliseconds max_wait = 30s;
  // All of one call: its waits, its retries after 429 and its exchanges.
  std::chrono::milliseconds call_deadline = 60s;
  // Sends of one call (the first and the retries after a 429).
  int max_attempts = 4;
  // Discord allows about 50 requests a second per bot; interaction callbacks do not count.
  int global_requests_per_second = 50;
  // Reply bodies larger than this are refused before they are parsed.
  std::size_t max_reply_bytes = 8U << 20U;
  // Kept-alive connections held for reuse.
  std::size_t idle_connections = 4;
  // Rate-limit buckets added before the idle ones past their reset are dropped again.
  std::size_t buckets_between_sweeps = 1024;
};

struct GatewayLimits {
  std::chrono::milliseconds connect_timeout = 15s;  // TCP, TLS and the WebSocket upgrade
  std::chrono::milliseconds hello_timeout = 20s;    // from the upgrade to Hello
  std::chrono::milliseconds close_timeout = 5s;     // waiting for the peer's close frame
  std::chrono::milliseconds backoff_first = 1s;     // reconnect waits double from here...
  std::chrono::milliseconds backoff_max = 60s;      // ...up to here
  // After an op 9 that cannot be resumed, Discord asks for a wait of 1 to 5 seconds.
  std::chrono::milliseconds invalid_session_min = 1s;
  std::chrono::milliseconds invalid_session_max = 5s;
  // The longest wait for a new session-start allowance; beyond it the run ends with an error.
  std::chrono::milliseconds max_session_start_wait = 5min;
  // Frames larger than this end the connection (closed with 1009; it is resumed).
  std::size_t max_frame_bytes = 8U << 20U;
  // Discord replays an event on every resume until it is read, so a frame refused for its size this
  // many times in a row ends the session: a new one starts without it.
  int oversize_refusals_before_new_session = 2;
  // Resumes that fail this many times in a row (the resume address does not answer) give the
  // session up: the next connection identifies anew at the base gateway address.
  int failed_resumes_before_new_session = 3;
  // Discord closes a connection that sends more than 120 events in 60 s; heartbeats get the rest.
  int send_budget = 110;
  std::chrono::milliseconds send_window = 60s;
};

struct FrameworkLimits {
  // An interaction must be answered within 3 s of its creation; a body still working after this
  // long gets a deferred answer sent for it, and its answer then edits that one.
  std::chrono::milliseconds defer_after = 2s;
};

struct DiscordLimits {
  RestLimits rest;
  GatewayLimits gateway;
  FrameworkLimits framework;
};

}  // namespace qbh::discord
