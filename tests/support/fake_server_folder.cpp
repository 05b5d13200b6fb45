/*
 * Builds server folders whose run.sh starts a given program, and prepares the environment the fake
 * server reads. FakeServerFolder lays out launchers, folders and files under one temporary root;
 * FakeFxServerEnv picks two ports, sets them and the record path as variables, and holds those
 * settings as long as it lives. The fake has to be started while that object exists, and its
 * record then tells the test how it was run.
 */
#include "support/fake_server_folder.hpp"

#include "platform/peers.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include <stdexcept>
#include <thread>

namespace qbh::testing {

namespace stdfs = std::filesystem;

namespace {
constexpr std::chrono::milliseconds kRecordPoll{20};
}  // namespace

stdfs::path write_launcher(const stdfs::path& folder, const stdfs::path& program) {
  // The path goes inside single quotes; one of its own would end them early.
  if (program.string().find('\'') != std::string::npos) throw std::invalid_argument("program path has a quote");
  stdfs::create_directories(folder);
  const auto launcher = folder / "run.sh";
  // exec replaces the shell, so the program keeps the process id the launcher was started with,
  // which wait_for_record() can match.
  write_text(launcher, fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", program.string()));
  stdfs::permissions(launcher, stdfs::perms(0755));
  return launcher;
}

FakeServerFolder::FakeServerFolder(stdfs::path program) : program_(std::move(program)), root_(dir_ / "server") {
  stdfs::create_directories(root_);
}

stdfs::path FakeServerFolder::add_launcher(const std::string& sub_folder) {
  return write_launcher(sub_folder.empty() ? root_ : root_ / sub_folder, program_);
}

stdfs::path FakeServerFolder::add_folder(const std::string& name) {
  stdfs::create_directories(root_ / name);
  return root_ / name;
}

stdfs::path FakeServerFolder::add_file(const std::string& name, const std::string& content) {
  write_text(root_ / name, content);
  return root_ / name;
}

// Binding port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning so that another program can bind the number.
std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

// Each probe closes its socket, so two calls can yield the same port; the second is drawn again
// until they differ.
FakeFxServerEnv::FakeFxServerEnv()
    : fxserver_port_(free_loopback_port()), txadmin_port_(free_loopback_port()), record_(dir_ / "record.json") {
  while (txadmin_port_ == fxserver_port_) txadmin_port_ = free_loopback_port();
  set(platform::peers::kFxServerPortVariable, std::to_string(fxserver_port_));
  set(platform::peers::kTxAdminPortVariable, std::to_string(txadmin_port_));
  set(fake_fxserver::kRecordVariable, record_.string());
}

void FakeFxServerEnv::set(const std::string& name, const std::optional<std::string>& value) {
  scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::optional<Json> FakeFxServerEnv::record() const {
  std::error_code error;
  if (!stdfs::exists(record_, error)) return std::nullopt;
  // Written by rename, so a record that is there is whole.
  auto parsed = Json::parse(read_text(record_), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<Json> FakeFxServerEnv::wait_for_record(pid_t pid, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto found = record();
    // A record left by an earlier process has another pid and is passed over; one without a pid
    // counts as -1.
    if (found && found->value("pid", -1) == pid) return found;
    // Checked after a look at the file, so a limit of 0 still reads it once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kRecordPoll);
  }
}

}  // namespace qbh::testing
