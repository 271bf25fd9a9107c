// The shared state's making and its reading of the environment.
#include "app/shared_state.h"

#include <utility>

#include "text/text.h"

namespace kestrilo::app {

SharedState::SharedState(EventSink& sink, BackendOptions options_in)
    : options(std::move(options_in)),
      events(sink),
      pool(options.pool_threads),
      scan_pool(options.scan_threads) {}

std::optional<std::string> SharedState::env_text(const std::string& name) const {
    auto value = options.environment ? options.environment(name) : std::nullopt;
    if (!value || value->empty() || !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace kestrilo::app
