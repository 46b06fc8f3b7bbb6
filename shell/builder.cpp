/*
 * Collects the invoke key, services and command handler in a Builder, then moves them all into
 * AppShell::create to make the App; App::run passes the event callback to that shell. create draws
 * the key first, so a Builder never exists without one. build is rvalue-qualified, so its parts
 * are moved out and used once.
 */
#include "shell/builder.h"

#include <utility>

#include "shell/application.h"
#include "shell/fatal.h"

namespace shell {

std::string BuildError::debug() const {
  return "BuildError { message: " + debug_quoted(message) + " }";
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

void App::run(std::function<void(RunEvent)> on_event) { impl_->shell->run(on_event); }

Builder::Builder(std::string key)
    : key_(std::move(key)), handler_([](Invoke) { return false; }) {}

std::expected<Builder, std::string> Builder::create() {
  auto key = draw_invoke_key();
  if (!key) return std::unexpected(std::move(key.error()));
  return Builder(std::move(*key));
}

Builder& Builder::service(Service service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

// A failed shell creation passes its BuildError on unchanged, and no App is made.
std::expected<App, BuildError> Builder::build(AppContext context) && {
  auto shell = AppShell::create(std::move(key_), std::move(services_), std::move(handler_),
                                std::move(context));
  if (!shell) return std::unexpected(std::move(shell.error()));
  auto impl = std::make_unique<App::Impl>();
  impl->shell = std::move(*shell);
  return App(std::move(impl));
}

}  // namespace shell
