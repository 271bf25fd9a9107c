// Events pass under a shared lock, so that overlapping scans send side by
// side; the detach takes it exclusively and so waits for the sends under way.
#include "app/detachable_event_sink.h"

#include <mutex>
#include <utility>

namespace kestrilo::app {

void DetachableEventSink::emit(std::string_view name, std::string payload) {
    std::shared_lock hold(lock_);
    if (sink_ != nullptr) sink_->emit(name, std::move(payload));
}

void DetachableEventSink::detach() {
    std::lock_guard hold(lock_);
    sink_ = nullptr;
}

}  // namespace kestrilo::app
