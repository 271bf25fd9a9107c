// One answer to one command call, and the handle through which a command
// sends it exactly once.
#pragma once

#include <functional>
#include <string>

namespace kestrilo::app {

// One answer to one command call: compact JSON, or the bare error text that
// the page shows as it is.
struct Reply {
    bool is_error = false;
    std::string text{};
};

// Accepts exactly one reply; movable, callable from any thread. The function
// it wraps is the shell's delivery (or a test's recorder). A handle that is
// dropped without a reply answers with an error, so the page never waits
// forever on a promise.
class ReplyHandle {
public:
    using Deliver = std::function<void(Reply)>;
    explicit ReplyHandle(Deliver deliver);
    ReplyHandle(ReplyHandle&& other) noexcept;
    ReplyHandle& operator=(ReplyHandle&& other) noexcept;
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
    ~ReplyHandle();

    void resolve(std::string json);
    void reject(std::string error);
    bool answered() const { return !deliver_; }

private:
    Deliver deliver_;
};

}  // namespace kestrilo::app
