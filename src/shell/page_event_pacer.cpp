// Events on their way to the page, one evaluation at a time.
//
// A quick scan of a large $MFT reports a step every 512 records, thousands a
// second; sent one after the other, their evaluations keep the page's process
// busy and it stops drawing. So the next event leaves only when the page has
// run the one before; while one is under way, a newer event of the same name
// takes the place of the waiting one (the page shows only the latest state).
// A reply first sends whatever waits, so that it never overtakes an event
// posted before it.
#include "shell/shell.h"

namespace kestrilo::shell {

PageEventPacer::PageEventPacer(std::function<void(const std::string& script)> evaluate)
    : evaluate_(std::move(evaluate)) {}

void PageEventPacer::event(std::string_view name, std::string script) {
    if (in_flight_ == 0) {
        send(std::move(script));
        return;
    }
    // Only the newest of a run of one name waits; across names the order holds.
    if (!waiting_.empty() && waiting_.back().name == name) waiting_.back().script = std::move(script);
    else waiting_.push_back({std::string(name), std::move(script)});
}

void PageEventPacer::before_reply() {
    while (!waiting_.empty()) send_first_waiting();
}

void PageEventPacer::evaluated() {
    if (in_flight_ > 0) --in_flight_;
    if (in_flight_ == 0 && !waiting_.empty()) send_first_waiting();
}

void PageEventPacer::send_first_waiting() {
    std::string script = std::move(waiting_.front().script);
    waiting_.pop_front();
    send(std::move(script));
}

void PageEventPacer::send(std::string script) {
    ++in_flight_;
    evaluate_(script);
}

}  // namespace kestrilo::shell
