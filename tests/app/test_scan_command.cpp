// scan_volume through the dispatch with a recording sink: events before the
// reply, cancels in the walk and in the carving, the flag's life across calls,
// a failed start, and a pool that cannot start a thread.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/command_bodies.h"
#include "app/shared_state.h"
#include "command_fixture.h"
#include "support/image_builder.h"
#include "text/json_writer.h"
#include "support/os_texts.h"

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
        text::append_json_string(args, (dir_ / "v.img").string());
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

// The phases of a scan's events in their order, each phase once, and the
// steps of a phase never going back.
std::vector<std::string> phases_in_order(const std::vector<CallLog::Entry>& events) {
    std::vector<std::string> phases;
    std::uint64_t done = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "scan-progress");
        const auto step = nlohmann::json::parse(event.text);
        const std::string phase = step["phase"];
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
            done = 0;
        }
        EXPECT_GE(step["done"].get<std::uint64_t>(), done) << event.text;
        EXPECT_LE(step["done"].get<std::uint64_t>(), step["total"].get<std::uint64_t>()) << event.text;
        done = step["done"];
    }
    return phases;
}

TEST_F(ScanCommand, EventsComeBeforeTheReply) {
    struct Case {
        const char* mode;
        const char* result_mode;
        std::size_t files;
        std::vector<std::string> phases;
    };
    const Case cases[] = {
        {"Deep", "quick", 2, {"MFT", "整理结果"}},
        {"", "quick", 2, {"MFT", "整理结果"}},
        {"deep", "deep", 3, {"MFT", "整理结果", "签名扫描"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::size_t before = log_.entries().size();
        const std::string reply = ok("scan_volume", scan_args(c.mode));
        const auto result = nlohmann::json::parse(reply);
        EXPECT_EQ(result["mode"], c.result_mode);
        EXPECT_EQ(result["canceled"], false);
        EXPECT_EQ(result["files"].size(), c.files);

        auto entries = log_.entries();
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_GE(entries.size(), 3u);
        // The reply comes last, after every event of its scan.
        EXPECT_TRUE(entries.back().is_reply);
        EXPECT_EQ(entries.back().text, reply);
        entries.pop_back();
        EXPECT_EQ(phases_in_order(entries), c.phases);
        // The walk's closing step covers every record.
        for (const auto& event : entries) {
            const auto step = nlohmann::json::parse(event.text);
            if (step["phase"] == "整理结果") {
                EXPECT_EQ(step["done"], 4096);
            }
        }
        EXPECT_EQ(ok("last_progress"), entries.back().text);
    }
}

TEST_F(ScanCommand, CancelInTheWalkAndInTheCarving) {
    log_.on_event = [this](const CallLog::Entry& e) {
        if (e.text.find("\"MFT\"") != std::string::npos) ok("cancel_scan");
    };
    const auto walk = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(walk["canceled"], true);
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());
    // The walk stopped before its last batch, and no carving followed.
    EXPECT_LT(walk["scanned_records"].get<std::uint64_t>(), 4096u);
    EXPECT_EQ(walk["files"].size(), 1u);
    EXPECT_EQ(phases_in_order(events()), (std::vector<std::string>{"MFT", "整理结果"}));

    log_.on_event = [this](const CallLog::Entry& e) {
        if (e.text.find("签名扫描") != std::string::npos) ok("cancel_scan");
    };
    // A stop in the carving answers a stopped scan too: the volume was not
    // searched to its end.
    const auto carve = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(carve["canceled"], true);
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
    const std::string missing = (dir_ / "none.img").string();
    const std::string not_ntfs = (dir_ / "zeros.img").string();
    write_file(not_ntfs, Bytes(8192));
    const auto args = [](const std::string& path) {
        std::string out = R"({"path":)";
        text::append_json_string(out, path);
        return out + R"(,"mode":"deep"})";
    };
    const std::string open_error =
        "无法打开 " + missing + ": " + os_text(kNoSuchFile) + "（原始卷需管理员权限）";

    // Before any scan has reported, a failed one leaves nothing to answer.
    EXPECT_EQ(error("scan_volume", args(missing)), open_error);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(ok("last_progress"), "null");

    // After one has, a failed one leaves its last step in place.
    ok("scan_volume", scan_args("quick"));
    const std::string last = ok("last_progress");
    ASSERT_NE(last, "null");
    const std::size_t before = events().size();
    EXPECT_EQ(error("scan_volume", args(missing)), open_error);
    EXPECT_FALSE(error("scan_volume", args(not_ntfs)).empty());
    EXPECT_EQ(events().size(), before);
    EXPECT_EQ(ok("last_progress"), last);
}

// A scan's start does not empty the store: until its first step,
// last_progress answers the previous scan's last one. The stop asked for
// before it started was cleared by its start.
TEST_F(ScanCommand, LastProgressHoldsThePreviousScanUntilTheNextReports) {
    ok("scan_volume", scan_args("quick"));
    const std::string last = ok("last_progress");
    ASSERT_NE(last, "null");
    {
        HeldRead held;
        ok("cancel_scan");  // served before the scan starts: it does not stop it
        ASSERT_TRUE(send("held", "scan_volume", scan_args("quick")));
        ASSERT_TRUE(held.wait_entered());
        EXPECT_EQ(ok("last_progress"), last);
        EXPECT_FALSE(app::app_cancel(*backend_).flag.load());
        held.release();
        const auto reply = log_.wait_reply("held");
        ASSERT_TRUE(reply.has_value());
        ASSERT_FALSE(reply->is_error) << reply->text;
        EXPECT_EQ(nlohmann::json::parse(reply->text)["canceled"], false);
    }
    const auto entries = log_.entries();
    EXPECT_EQ(ok("last_progress"), entries[entries.size() - 2].text);
}

TEST_F(ScanCommand, APoisonedProgressStoreStillSendsEvents) {
    auto& progress = app::app_progress(*backend_);
    progress.last = scan::ScanProgress{1, 2, 3, "old"};
    progress.poisoned = true;

    const scan::ScanProgress step{7, 8, 9, "MFT"};
    app::emit_progress(*backend_->shared, step);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "scan-progress");
    EXPECT_EQ(sent[0].text, scan::serialize_scan_progress(step));
    EXPECT_EQ(progress.last, (scan::ScanProgress{1, 2, 3, "old"}));
    EXPECT_EQ(ok("last_progress"), "null");

    // A whole scan goes on to its result; every step still reaches the page.
    const auto result = nlohmann::json::parse(ok("scan_volume", scan_args("deep")));
    EXPECT_EQ(result["files"].size(), 3u);
    auto scan_events = events();
    scan_events.erase(scan_events.begin());
    EXPECT_EQ(phases_in_order(scan_events), (std::vector<std::string>{"MFT", "整理结果", "签名扫描"}));
    EXPECT_EQ(progress.last, (scan::ScanProgress{1, 2, 3, "old"}));
    EXPECT_EQ(ok("last_progress"), "null");

    // Unpoisoned, the store takes each step again.
    progress.poisoned = false;
    app::emit_progress(*backend_->shared, step);
    EXPECT_EQ(ok("last_progress"), scan::serialize_scan_progress(step));
}

TEST_F(ScanCommand, TwoOverlappingScansStopOnOneCancel) {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool canceled = false;
    log_.on_event = [&](const CallLog::Entry&) {
        std::unique_lock hold(lock);
        ++started;
        changed.notify_all();
        // Each scan waits at its first step until the cancel has been served.
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return canceled; });
    };
    ASSERT_TRUE(send("a", "scan_volume", scan_args("deep")));
    ASSERT_TRUE(send("b", "scan_volume", scan_args("deep")));
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return started >= 2; }));
    }
    ok("cancel_scan");
    {
        std::lock_guard hold(lock);
        canceled = true;
    }
    changed.notify_all();

    // Both were held inside their first batch: each stops before the next one
    // and answers a result cut short, without carving.
    for (const char* tag : {"a", "b"}) {
        SCOPED_TRACE(tag);
        const auto reply = log_.wait_reply(tag);
        ASSERT_TRUE(reply.has_value());
        ASSERT_FALSE(reply->is_error) << reply->text;
        const auto result = nlohmann::json::parse(reply->text);
        EXPECT_EQ(result["canceled"], true);
        EXPECT_LT(result["scanned_records"].get<std::uint64_t>(), 4096u);
    }
    for (const auto& event : events()) EXPECT_EQ(event.text.find("签名扫描"), std::string::npos);
    EXPECT_TRUE(app::app_cancel(*backend_).flag.load());
}

// A scan has a thread of its own: with every thread of the previews' and
// recoveries' pool held busy, a scan still runs and answers.
TEST_F(ScanCommand, AScanNeverWaitsBehindPreviewsOrRecoveries) {
    constexpr std::uint64_t kRowCluster = 1500;  // past the $MFT: a quick scan never reads it
    HeldRead held(kRowCluster * 4096);
    std::string preview_args = R"({"path":)";
    text::append_json_string(preview_args, (dir_ / "v.img").string());
    preview_args += R"(,"file":{"id":"mft-1","volume":"v","name":"held.bin","parent":"p",)"
                    R"("size":4096,"modified":null,"deleted":true,"method":"mft","signature":null,)"
                    R"("runs":[{"lcn":1500,"clusters":1}],"resident":null,"head_offset":0,)"
                    R"("selected":true}})";
    constexpr int kPoolThreads = 4;
    for (int i = 0; i < kPoolThreads; ++i)
        ASSERT_TRUE(send("preview" + std::to_string(i), "preview_file", preview_args));
    ASSERT_TRUE(held.wait_entered(kPoolThreads));

    const auto result = nlohmann::json::parse(ok("scan_volume", scan_args("quick")));
    EXPECT_EQ(result["canceled"], false);
    EXPECT_EQ(result["files"].size(), 2u);

    held.release();
    for (int i = 0; i < kPoolThreads; ++i) {
        const auto reply = log_.wait_reply("preview" + std::to_string(i));
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->is_error) << reply->text;
    }
}

// A stop asked for after a scan's call arrived stops that scan, even when the
// scan clears the flag at its start later: here its thread is taken by an
// earlier scan, held at its first step until the stop has been served.
TEST_F(ScanCommand, AStopAskedWhileAScanWaitsForItsThreadStopsIt) {
    auto options = system_.options();
    options.scan_threads = 1;
    start(std::move(options));
    std::mutex lock;
    std::condition_variable changed;
    bool first_started = false;
    bool stop_served = false;
    log_.on_event = [&](const CallLog::Entry&) {
        std::unique_lock hold(lock);
        first_started = true;
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return stop_served; });
    };
    ASSERT_TRUE(send("first", "scan_volume", scan_args("quick")));
    {
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return first_started; }));
    }
    ASSERT_TRUE(send("waiting", "scan_volume", scan_args("quick")));
    ok("cancel_scan");
    {
        std::lock_guard hold(lock);
        stop_served = true;
    }
    changed.notify_all();
    for (const char* tag : {"first", "waiting"}) {
        SCOPED_TRACE(tag);
        const auto reply = log_.wait_reply(tag);
        ASSERT_TRUE(reply.has_value());
        ASSERT_FALSE(reply->is_error) << reply->text;
        EXPECT_EQ(nlohmann::json::parse(reply->text)["canceled"], true);
    }
    // The next scan's call comes after the stop: it runs to its end.
    log_.on_event = nullptr;
    EXPECT_EQ(nlohmann::json::parse(ok("scan_volume", scan_args("quick")))["canceled"], false);
}

TEST(ScanCommandPool, NoThreadGivesAnErrorReply) {
    FakeSystem system;
    CallLog log;
    auto options = system.options();
    options.scan_threads = 0;
    auto backend = app::make_backend(log, std::move(options));
    auto reply = log.handle("scan");
    EXPECT_TRUE(app::dispatch_command(*backend, "scan_volume", "{}", reply));
    const auto answer = log.wait_reply("scan");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_error);
    EXPECT_EQ(answer->text, "task 1 could not start: no thread available");
}

}  // namespace
}  // namespace kestrilo::testing
