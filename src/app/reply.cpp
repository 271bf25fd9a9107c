// The reply handle: the first answer is delivered and every later one
// dropped; a handle that goes unanswered (dropped, or overwritten by a move)
// answers "the command ended without a reply".
#include "app/reply.h"

#include <utility>

#include "app/messages.h"

namespace kestrilo::app {

ReplyHandle::ReplyHandle(Deliver deliver) : deliver_(std::move(deliver)) {}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept : deliver_(std::move(other.deliver_)) {
    other.deliver_ = nullptr;
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
    if (this != &other) {
        if (deliver_) deliver_(Reply{true, messages::kNoReply});
        deliver_ = std::move(other.deliver_);
        other.deliver_ = nullptr;
    }
    return *this;
}

ReplyHandle::~ReplyHandle() {
    if (deliver_) deliver_(Reply{true, messages::kNoReply});
}

void ReplyHandle::resolve(std::string json) {
    if (!deliver_) return;
    Deliver deliver = std::exchange(deliver_, nullptr);
    deliver(Reply{false, std::move(json)});
}

void ReplyHandle::reject(std::string error) {
    if (!deliver_) return;
    Deliver deliver = std::exchange(deliver_, nullptr);
    deliver(Reply{true, std::move(error)});
}

}  // namespace kestrilo::app
