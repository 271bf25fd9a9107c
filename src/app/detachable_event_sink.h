// The back end's way to the page's event sink, cut when the back end goes.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/commands.h"

namespace kestrilo::app {

// Forwards events to the sink until it is detached, so that work still
// running after the back end has gone does not send into a sink that no
// longer exists. Scans that overlap send at once; only the detach waits for
// the sends under way.
class DetachableEventSink {
public:
    explicit DetachableEventSink(EventSink& sink) : sink_(&sink) {}

    void emit(std::string_view name, std::string payload);
    // From here on every event is dropped.
    void detach();

private:
    std::shared_mutex lock_;
    EventSink* sink_;  // null once detached
};

}  // namespace kestrilo::app
