// Assembles the application: invoke key, services, command handler; then builds and runs it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/service.h"

namespace shell {

// The application's own command handler: true when it handled (and answered) the call, false
// when it declined it; the shell then answers "Command {name} not found".
using CommandHandler = std::function<bool(Invoke)>;

// 16 random bytes, Z85-encoded into 20 characters; on failure the system error's debug form,
// e.g. Os { code: 5, message: "Input/output error" }.
std::expected<std::string, std::string> draw_invoke_key();
// Z85 of a byte string whose length is a multiple of 4.
std::string z85_encode(std::string_view bytes);

struct BuildError {
  std::string message;
  [[nodiscard]] std::string debug() const;  // its debug form for the start-up report
};

enum class RunEvent { ready, exit_requested, exit };

class App {
 public:
  ~App();
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  // Runs the GTK main loop; when the application quits the process ends with status 0.
  [[noreturn]] void run(std::function<void(RunEvent)> on_event);

 private:
  friend class Builder;
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  // Draws the invoke key.
  static std::expected<Builder, std::string> create();

  Builder& service(Service service);
  Builder& command_handler(CommandHandler handler);
  [[nodiscard]] const std::string& invoke_key() const { return key_; }
  [[nodiscard]] const std::vector<Service>& services() const { return services_; }
  [[nodiscard]] const CommandHandler& handler() const { return handler_; }

  // Initialises GTK, creates the window and web view from the context, loads the page.
  std::expected<App, BuildError> build(AppContext context) &&;

 private:
  explicit Builder(std::string key);
  std::string key_;
  std::vector<Service> services_;
  CommandHandler handler_;  // the default declines every command
};

}  // namespace shell
