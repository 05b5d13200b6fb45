/*
 * Runs the start-up steps one after another and turns their outcome into the process's exit code.
 * A failing step ends the sequence: its error goes to steps.report, and the code is 101 for a
 * failed context and 1 otherwise. The context is built on a separate thread with a larger stack,
 * while the calling thread waits for it. When all steps succeed, the exit code is whatever the run
 * loop returns.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include <memory>

namespace qbh::app {

std::string_view service_name(ShellService service) {
  switch (service) {
    case ShellService::log:
      return "log";
    case ShellService::shell_open:
      return "shell-open";
    case ShellService::dialog:
      return "dialog";
    case ShellService::file_system:
      return "file-system";
    case ShellService::process:
      return "process";
    case ShellService::store:
      return "store";
    case ShellService::autostart:
      return "autostart";
    case ShellService::updater:
      return "updater";
    case ShellService::deep_link:
      return "deep-link";
    case ShellService::prevent_default:
      return "prevent-default";
  }
  // Reached just for a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

// The outer Result tells whether the thread could be started, the inner one what the body
// answered, so the caller can treat the two failures differently.
Result<Result<void>> run_on_own_stack(const std::function<Result<void>()>& body, std::size_t stack_bytes) {
  // Lives on the caller's stack and is shared by pointer with the new thread, which works because
  // the join below comes before this function returns.
  struct Job {
    const std::function<Result<void>()>* body;
    std::unique_ptr<Result<void>> result;
  } job{&body, nullptr};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return make_error(kContextThreadFailure);
  pthread_t thread{};
  // A refused stack size short-circuits the creation, so both failures leave `created` false and
  // no thread to join.
  const bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* data) -> void* {
                             auto* running = static_cast<Job*>(data);
                             running->result = std::make_unique<Result<void>>((*running->body)());
                             return nullptr;
                           },
                           &job) == 0;
  // A created thread keeps its settings, so the attributes can go before the join.
  pthread_attr_destroy(&attributes);
  if (!created) return make_error(kContextThreadFailure);
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int run_startup(const StartupSteps& steps) {
  auto fatal = [&](std::string_view text) {
    steps.report(text);
    return 1;
  };
  if (auto prepared = steps.prepare_webview(); !prepared) return fatal(prepared.error());

  auto primary = steps.single_instance();
  if (!primary) return fatal(fmt::format("error while running the application: {}", primary.error()));
  // False is no error: nothing is reported, and no service is registered in this process.
  if (!*primary) return 0;
  for (const ShellService service : kShellServiceOrder) {
    if (auto registered = steps.register_service(service); !registered) {
      return fatal(fmt::format("error while running the application: {}", registered.error()));
    }
  }
  steps.place_state();
  steps.install_hooks();

  auto context = run_on_own_stack(steps.build_context, kContextThreadStack);
  // The thread itself could not be started, which ends with 1; the body's own error is handled
  // next and ends with 101.
  if (!context) return fatal(context.error());
  if (!*context) {
    steps.report(fmt::format("The application context failed during creation: {}", context->error()));
    return kContextFailureExitCode;
  }
  if (auto built = steps.build_app(); !built) {
    return fatal(fmt::format("error while running the application: {}", built.error()));
  }
  return steps.run_loop();
}

}  // namespace qbh::app
