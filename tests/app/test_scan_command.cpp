// scan_volume through the dispatch with a recording sink: events before the
// reply, cancels in the walk and in the carving, the flag's life across calls,
// a failed start, and a pool that cannot start a thread.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/backend.h"
#include "command_fixture.h"
#include "support/image_builder.h"

namespace kestrilo::testing {
namespace {

Bytes deleted_file(std::string_view name, std::string_view content) {
    return RecordBuilder().in_use(false).file_name(5, name).resident_data(bytes_of(content)).build();
}

class ScanCommand : public CommandTest {
protected:
    void SetUp() override {
        ImageBuilder image;
        image.mft_runs({{4, 1024}});  // 4,096 records: several batches
        image.record(100, deleted_file("early.txt", "e"));
        image.record(3000, deleted_file("late.txt", "l"));
        image.bytes_at(6 << 20, bytes_of({0xFF, 0xD8, 0xFF, 0xE0}));
        image.size(8 << 20);
        image.write(dir_ / "v.img");
        start();
    }
    std::string scan_args(std::string_view mode) const {
        std::string args = R"({"path":)";
        scan::append_json_string(args, (dir_ / "v.img").string());
        return args + R"(,"mode":")" + std::string(mode) + R"("})";
    }
    std::vector<CallLog::Entry> events() {
        std::vector<CallLog::Entry> out;
        for (auto& e : log_.entries())
            if (!e.is_reply) out.push_back(e);
        return out;
    }

    TempDir dir_;
};

TEST_F(ScanCommand, EventsComeBeforeTheReply) {
    const auto result = nlohmann::json::parse(ok("scan_volume", scan_args("Deep")));
    EXPECT_EQ(result["mode"], "quick");
    EXPECT_EQ(result["canceled"], false);
    EXPECT_EQ(result["files"].size(), 2u);
    const auto entries = log_.entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(entries.back().is_reply);
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_EQ(entries[i].name, "scan-progress");
    EXPECT_EQ(ok("last_progress"), entries[entries.size() - 2].text);

    const auto deep = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(deep["mode"], "deep");
    EXPECT_EQ(deep["files"].size(), 3u);
}

TEST_F(ScanCommand, CancelInTheWalkAndInTheCarving) {
    log_.on_event = [this](const CallLog::Entry& e) {
        if (e.text.find("\"MFT\"") != std::string::npos) ok("cancel_scan");
    };
    const auto walk = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(walk["canceled"], true);
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());

    log_.on_event = [this](const CallLog::Entry& e) {
        if (e.text.find("签名扫描") != std::string::npos) ok("cancel_scan");
    };
    const auto carve = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(carve["canceled"], false);
    EXPECT_EQ(carve["files"].size(), 2u);  // the carving stopped before the JPG
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());
}

TEST_F(ScanCommand, AStopPendsAcrossBadArgumentsAndClearsAtTheNextScan) {
    ok("cancel_scan");
    error("scan_volume", R"({"path":"x","mode":"quick","filter":1})");
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());
    const auto result = nlohmann::json::parse(ok("scan_volume", scan_args("quick")));
    EXPECT_EQ(result["canceled"], false);
    EXPECT_FALSE(app::app_cancel(*backend_).flag.load());
}

TEST_F(ScanCommand, AFailedStartSendsNoEvent) {
    ok("scan_volume", scan_args("quick"));
    const std::string last = ok("last_progress");
    const std::size_t before = events().size();
    const std::string missing = (dir_ / "none.img").string();
    std::string args = R"({"path":)";
    scan::append_json_string(args, missing);
    args += R"(,"mode":"quick"})";
    EXPECT_EQ(error("scan_volume", args),
              "无法打开 " + missing + ": No such file or directory (os error 2)（原始卷需管理员权限）");
    EXPECT_EQ(events().size(), before);
    EXPECT_EQ(ok("last_progress"), last);
}

TEST_F(ScanCommand, TwoOverlappingScansStopOnOneCancel) {
    std::mutex lock;
    std::condition_variable both;
    int started = 0;
    log_.on_event = [&](const CallLog::Entry&) {
        std::unique_lock hold(lock);
        ++started;
        both.notify_all();
        // Each scan waits at its first step until both are running.
        both.wait_for(hold, std::chrono::seconds(20), [&] { return started >= 2; });
    };
    ASSERT_TRUE(send("a", "scan_volume", scan_args("quick")));
    ASSERT_TRUE(send("b", "scan_volume", scan_args("quick")));
    {
        std::unique_lock hold(lock);
        both.wait_for(hold, std::chrono::seconds(20), [&] { return started >= 2; });
    }
    ok("cancel_scan");
    // Both may have passed their first batch before the cancel; at least neither runs on
    // past the next one, so both end.
    const auto a = log_.wait_reply("a");
    const auto b = log_.wait_reply("b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->is_error);
    EXPECT_FALSE(b->is_error);
}

TEST(ScanCommandPool, NoThreadGivesAnErrorReply) {
    FakeSystem system;
    CallLog log;
    auto options = system.options();
    options.pool_threads = 0;
    auto backend = app::make_backend(log, std::move(options));
    auto reply = log.handle("scan");
    EXPECT_TRUE(app::dispatch_command(*backend, "scan_volume", "{}", reply));
    const auto answer = log.wait_reply("scan");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_error);
    EXPECT_EQ(answer->text, "task 1 could not start: no thread available");
}

TEST(ScanCommandPool, PanicTexts) {
    EXPECT_EQ(app::quoted_literal("a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\u{1}\"");
}

}  // namespace
}  // namespace kestrilo::testing
