// A back end driven as the shell drives it: calls go through dispatch_command
// with a reply handle that records the answer, events land in a recording
// sink, and the system seams are fakes (an environment map, a fixed clock, a
// recording URL opener); reads of a source can be held at its boot sector.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "platform/platform.h"

namespace kestrilo::testing {

// Every event and reply in the order they arrived, as one log; waits for replies.
class CallLog : public app::EventSink {
public:
    struct Entry {
        bool is_reply = false;
        std::string name;  // event name, or the reply's call tag
        bool is_error = false;
        std::string text;
    };

    void emit(std::string_view name, std::string payload) override {
        const Entry entry{false, std::string(name), false, std::move(payload)};
        std::function<void(const Entry&)> hook;
        {
            std::lock_guard hold(lock_);
            entries_.push_back(entry);
            hook = on_event;
            changed_.notify_all();
        }
        if (hook) hook(entry);
    }

    app::ReplyHandle handle(std::string tag) {
        return app::ReplyHandle([this, tag](app::Reply reply) {
            // Notified under the lock: the waiter may end the test, and the
            // log with it, as soon as it sees the reply.
            std::lock_guard hold(lock_);
            entries_.push_back({true, tag, reply.is_error, reply.text});
            changed_.notify_all();
        });
    }

    // The reply of the call with this tag, waiting up to 60 s for it.
    std::optional<Entry> wait_reply(const std::string& tag) {
        std::unique_lock hold(lock_);
        std::optional<Entry> found;
        changed_.wait_for(hold, std::chrono::seconds(60), [&] {
            for (const Entry& entry : entries_)
                if (entry.is_reply && entry.name == tag) found = entry;
            return found.has_value();
        });
        return found;
    }

    std::vector<Entry> entries() {
        std::lock_guard hold(lock_);
        return entries_;
    }

    // Called on the emitting thread after each event is logged.
    std::function<void(const Entry&)> on_event;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

struct FakeSystem {
    std::map<std::string, std::string> environment;
    std::optional<std::string> account_home = "/home/tester";
    std::int64_t now_ms = 1'700'000'000'123;
    int open_result = 0;
    std::vector<std::string> opened;  // URLs handed to the opener
    std::mutex lock;

    app::BackendOptions options() {
        app::BackendOptions options;
        options.environment = [this](const std::string& name) -> std::optional<std::string> {
            std::lock_guard hold(lock);
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        options.account_home = [this] { return account_home; };
        options.now_ms = [this] { return now_ms; };
        options.open_url = [this](const std::string& url) {
            std::lock_guard hold(lock);
            opened.push_back(url);
            return open_result;
        };
        return options;
    }
};

// Holds every read at `offset` (by default 0: each source's boot sector) until
// released: work that reads there waits while the test looks on.
class HeldRead {
public:
    explicit HeldRead(std::uint64_t offset = 0) {
        platform::set_read_fault([this, offset](std::uint64_t at, std::size_t) -> std::optional<platform::IoError> {
            if (at != offset) return std::nullopt;
            std::unique_lock hold(lock_);
            ++entered_;
            changed_.notify_all();
            changed_.wait_for(hold, std::chrono::seconds(30), [this] { return released_; });
            return std::nullopt;
        });
    }
    ~HeldRead() { platform::set_read_fault(nullptr); }
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

    // Waits until `count` reads are held.
    bool wait_entered(int count = 1) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return entered_ >= count; });
    }
    void release() {
        {
            std::lock_guard hold(lock_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

// A back end on fakes; `call` dispatches and returns the reply, waiting for it.
class CommandTest : public ::testing::Test {
protected:
    void start(app::BackendOptions options) { backend_ = app::make_backend(log_, std::move(options)); }
    void start() { start(system_.options()); }

    // Dispatches without waiting; the tag names the reply in the log.
    bool send(const std::string& tag, std::string_view name, std::string arguments) {
        auto reply = log_.handle(tag);
        return app::dispatch_command(*backend_, name, std::move(arguments), reply);
    }

    // Dispatches and waits for the reply.
    CallLog::Entry call(std::string_view name, std::string_view arguments = "{}") {
        const std::string tag = std::string(name) + "#" + std::to_string(++calls_);
        EXPECT_TRUE(send(tag, name, std::string(arguments))) << name;
        auto reply = log_.wait_reply(tag);
        EXPECT_TRUE(reply.has_value()) << "no reply to " << name;
        return reply.value_or(CallLog::Entry{});
    }

    std::string ok(std::string_view name, std::string_view arguments = "{}") {
        const auto reply = call(name, arguments);
        EXPECT_FALSE(reply.is_error) << name << ": " << reply.text;
        return reply.text;
    }

    std::string error(std::string_view name, std::string_view arguments = "{}") {
        const auto reply = call(name, arguments);
        EXPECT_TRUE(reply.is_error) << name << " answered " << reply.text;
        return reply.text;
    }

    FakeSystem system_;
    CallLog log_;
    std::unique_ptr<app::Backend, void (*)(app::Backend*)> backend_{nullptr, nullptr};
    int calls_ = 0;
};

}  // namespace kestrilo::testing
