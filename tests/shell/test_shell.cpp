// The window's fixed configuration, the page's text and the pure rules of its
// bridge: what can be checked without a display (the embedded page itself in
// test_embedded_page.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "shell/messages.h"
#include "shell/shell.h"
#include "support/run_program.h"

namespace kestrilo::shell {
namespace {

// ASSERT rather than EXPECT, because every later line dereferences the result and a failed build
// must stop here with its error text.
TEST(AppConfig, IdentityAndWindow) {
    auto config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    const Identity& id = config->identity;
    EXPECT_EQ(id.product_name, "Kestrilo");
    EXPECT_EQ(id.version, (Version{1, 0, 0}));
    EXPECT_EQ(id.identifier, "com.tolvenix.kestrilo");
    const WindowConfig& w = config->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Kestrilo - Corvane");
    // Comparing width and height as one pair makes a failure print both numbers together.
    EXPECT_EQ((std::pair{w.width, w.height}), (std::pair{1120, 760}));
    EXPECT_EQ((std::pair{w.min_width, w.min_height}), (std::pair{800, 600}));
    EXPECT_TRUE(w.resizable && w.closable && w.decorated && w.centered && w.focused);
    EXPECT_FALSE(w.always_on_top);
}

TEST(AppConfig, PolicyIsServedAsWrittenWithoutHashOrNonce) {
    const std::string policy = content_security_policy();
    EXPECT_EQ(policy,
              "default-src * 'unsafe-inline' 'unsafe-eval' data: blob: kestrilo:; "
              "script-src * 'unsafe-inline' 'unsafe-eval' 'self'; "
              "connect-src * 'self' http: https: kestrilo:");
    // A hash or a nonce in a directive would switch 'unsafe-inline' off there.
    EXPECT_EQ(policy.find("'sha256-"), std::string::npos);
    EXPECT_EQ(policy.find("'nonce-"), std::string::npos);
    // The assembled configuration must carry exactly the string the free function returns, so the
    // two ways of reading the policy cannot drift apart.
    EXPECT_EQ(build_app_config()->content_security_policy, policy);
}

TEST(AppConfig, Versions) {
    struct Row {
        const char* text;
        std::optional<Version> expected;
    };
    // Only three dot-separated decimal parts parse: two or four parts, a leading zero as in 01, a
    // suffix, an empty part, the empty string and a part too big for even 64 bits all give no
    // version.
    const Row rows[] = {
        {"1.0.0", Version{1, 0, 0}},     {"10.20.30", Version{10, 20, 30}},
        {"1.0", std::nullopt},           {"1.0.0.0", std::nullopt},
        {"01.0.0", std::nullopt},        {"1.0.0-rc1", std::nullopt},
        {"1..0", std::nullopt},          {"", std::nullopt},
        {"1.0.99999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        auto parsed = parse_version(row.text);
        // ASSERT before the dereference: an unexpectedly empty result stops the test instead of
        // reading an empty optional.
        if (row.expected) {
            ASSERT_TRUE(parsed) << row.text;
            EXPECT_EQ(*parsed, *row.expected) << row.text;
        } else {
            EXPECT_FALSE(parsed) << row.text;
        }
    }
}

TEST(PageText, OnlyOurSchemeIsOurPage) {
    struct Row {
        const char* uri;
        bool own;
    };
    // A bare scheme, a scheme with an empty authority and a scheme that merely starts with the
    // same letters are all refused, as is every other scheme and the empty string.
    const Row rows[] = {
        {"kestrilo://localhost/index.html", true},
        {"kestrilo://localhost/", true},
        {"kestrilo:", false},
        {"kestrilo://", false},
        {"kestrilox://localhost/index.html", false},
        {"https://kestrilo.example/", false},
        {"file:///tmp/dropped.png", false},
        {"about:blank", false},
        {"data:text/html,<p>", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_own_page_uri(row.uri), row.own) << row.uri;
}

TEST(PageNavigation, OnlyTheFirstLoadOfThePage) {
    struct Row {
        const char* uri;
        bool allowed;
    };
    // In order, as one web view meets them.
    const Row rows[] = {
        {"about:blank", false},
        {"kestrilo://localhost/other.html", false},
        {"kestrilo://localhost/index.html", true},
        {"kestrilo://localhost/index.html", false},  // a reload
        {"kestrilo://localhost/index.html?x=1", false},
        {"kestrilo://localhost/index.html#x", false},
        {"kestrilo://localhost/other.html", false},
        {"https://example.invalid/", false},
    };
    // One object for the whole sequence, because allow remembers that the first load has happened.
    PageNavigation navigation;
    for (const Row& row : rows) EXPECT_EQ(navigation.allow(row.uri), row.allowed) << row.uri;
    // Commands still come from any address of our scheme, as before.
    EXPECT_TRUE(is_own_page_uri("kestrilo://localhost/index.html#x"));
}

TEST(MemoryOnlyEnvironment, SettingsInMemoryAndNoBusStartedOnDemand) {
    using Variables = std::map<std::string, std::string>;
    // These three are expected in every row and in this order; the vector comparison below checks
    // order as well as content.
    const std::vector<EnvironmentSetting> always{
        {"GSETTINGS_BACKEND", "memory"},
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"__GL_SHADER_DISK_CACHE", "0"},
    };
    // Appended after the three only when no usable bus is found.
    const EnvironmentSetting no_bus{"DBUS_SESSION_BUS_ADDRESS", "disabled:"};
    struct Row {
        const char* name;
        Variables variables;
        std::vector<std::string> sockets;
        bool bus_disabled;
    };
    // A usable bus is either a non-empty address other than autolaunch:, or an absolute runtime
    // folder whose bus socket exists; a relative folder is not looked in even when the socket is
    // listed.
    const Row rows[] = {
        {"as under sudo: no runtime folder, no bus", {}, {}, true},
        {"a user's own settings are overridden",
         {{"GSETTINGS_BACKEND", "dconf"}, {"MESA_SHADER_CACHE_DISABLE", "false"}}, {}, true},
        {"a bus by its address", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus"}}, {}, false},
        {"a bus at the runtime folder's socket", {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
         {"/run/user/1000/bus"}, false},
        {"a runtime folder without a bus", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {}, true},
        {"a relative runtime folder is not looked in", {{"XDG_RUNTIME_DIR", "run"}}, {"run/bus"}, true},
        {"an empty address", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, {}, true},
        {"an address that starts a bus", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, {}, true},
    };
    for (const Row& row : rows) {
        // The environment is read only through the two callbacks, so each row supplies its own
        // variables and existing sockets without touching the real process.
        const auto settings = memory_only_environment(
            [&](const std::string& name) -> std::optional<std::string> {
                const auto found = row.variables.find(name);
                if (found == row.variables.end()) return std::nullopt;
                return found->second;
            },
            [&](const std::string& path) { return std::ranges::count(row.sockets, path) > 0; });
        auto expected = always;
        if (row.bus_disabled) expected.push_back(no_bus);
        EXPECT_EQ(settings, expected) << row.name;
    }
}

TEST(DialogRequest, ReadsOptions) {
    // An empty object gives defaults: empty title, neither directory nor multiple; a null options
    // value is accepted the same way, and unknown keys such as other are ignored.
    auto defaults = parse_dialog_request(DialogKind::Open, kDialogOpen, "{}");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->title, "");
    EXPECT_FALSE(defaults->directory || defaults->multiple);
    EXPECT_TRUE(parse_dialog_request(DialogKind::Open, kDialogOpen, R"({"options":null})"));

    auto folder = parse_dialog_request(
        DialogKind::Open, kDialogOpen,
        R"({"options":{"title":"选择恢复目录（不要选源盘）","directory":true,"multiple":false,"other":1}})");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->title, "选择恢复目录（不要选源盘）");
    EXPECT_TRUE(folder->directory);

    auto filtered = parse_dialog_request(
        DialogKind::Save, kDialogSave,
        R"({"options":{"defaultPath":"/tmp/a.img","directory":true,"filters":[{"name":"Images","extensions":["img","raw"]}]}})");
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->default_path, "/tmp/a.img");
    // The request asked for a directory, but the save kind clears it.
    EXPECT_FALSE(filtered->directory);  // a save dialog names a file
    ASSERT_EQ(filtered->filters.size(), 1u);
    EXPECT_EQ(filtered->filters[0].extensions, (std::vector<std::string>{"img", "raw"}));
}

TEST(DialogRequest, RefusesIllTypedOptions) {
    // Wrong types inside options, options of the wrong shape, a top-level array and text that is
    // not JSON are all refused.
    const char* rows[] = {
        R"({"options":{"title":5}})",
        R"({"options":{"directory":"yes"}})",
        R"({"options":{"filters":{}}})",
        R"({"options":{"filters":[{"extensions":"img"}]}})",
        R"({"options":[]})",
        R"([])",
        R"(not json)",
    };
    for (const char* arguments : rows) {
        auto request = parse_dialog_request(DialogKind::Open, kDialogOpen, arguments);
        ASSERT_FALSE(request) << arguments;
        // Each refusal, whatever its cause, begins with the same prefix naming the options
        // argument and the command.
        EXPECT_TRUE(request.error().starts_with("invalid args `options` for command `plugin:dialog|open`: "))
            << request.error();
    }
}

TEST(DialogRequest, Replies) {
    const DialogRequest single{};
    const DialogRequest several{.multiple = true};
    // No answer becomes JSON null; one path without multiple becomes a JSON string; with multiple
    // the paths become an array.
    EXPECT_EQ(dialog_reply_json(single, std::nullopt), "null");
    EXPECT_EQ(dialog_reply_json(single, DialogAnswer{{"/mnt/镜像.img"}}), "\"/mnt/镜像.img\"");
    EXPECT_EQ(dialog_reply_json(several, DialogAnswer{{"/a", "/b"}}), "[\"/a\",\"/b\"]");
    // A path that is not valid UTF-8 cannot be put in JSON, so the reply fails with the dedicated
    // message instead of producing text.
    auto bad = dialog_reply_json(single, DialogAnswer{{"/tmp/\xff\xfe.img"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), messages::kPathNotUtf8);
    // A lone lead byte at the end of one path of several fails the whole reply.
    EXPECT_FALSE(dialog_reply_json(several, DialogAnswer{{"/a", "/\xc3"}}));
}

TEST(DialogRequest, TestFacilityNeedsAutomation) {
    // Without automation nothing is returned even when a path is given; with automation a null
    // value gives none, while an empty string gives an empty answer, which differs from none.
    EXPECT_EQ(test_dialog_answer(false, "/tmp/x.img"), std::nullopt);
    EXPECT_EQ(test_dialog_answer(true, nullptr), std::nullopt);
    EXPECT_EQ(test_dialog_answer(true, ""), std::optional<DialogAnswer>(DialogAnswer{}));
    EXPECT_EQ(test_dialog_answer(true, "/tmp/x.img"),
              std::optional<DialogAnswer>(DialogAnswer{{"/tmp/x.img"}}));
}

TEST(WindowOptions, AutomationOnlyWhenAsked) {
    const std::vector<std::string> plain{"kestrilo"};
    const std::vector<std::string> asked{"kestrilo", "--automation"};
    // The first element is the program name and is never read as an option, so --automation in
    // that place does not count.
    const std::vector<std::string> program_named{"--automation"};
    EXPECT_FALSE(parse_window_options(plain).automation);
    EXPECT_TRUE(parse_window_options(asked).automation);
    EXPECT_FALSE(parse_window_options(program_named).automation);
}

// The command-line program without a command-line mode runs the window
// program beside it; without a display its start-up fails, which shows the
// branch taken.
TEST(WindowStartUp, WithoutAModeNoDisplayIsAStartFailure) {
    for (const auto& args : {std::vector<std::string>{}, {"--diagnose"}, {"--dump-image"}}) {
        // env -u removes both display variables so the window program finds no display; the
        // arguments under test follow the binary.
        std::vector<std::string> command{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", KESTRILO_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        auto run = testing::run_program("/usr/bin/env", command);
        // Exit status 101, an empty standard output and this exact error line show the window
        // start-up branch was taken for each of the three argument lists.
        EXPECT_EQ(run.status, 101) << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "error while running kestrilo: cannot open display: \n");
    }
}

// ---------------------------------------------------------------------------
// The event pacer: one evaluation at a time, the newest event of a run kept,
// and nothing held back behind a reply.

struct PacerProbe {
    std::vector<std::string> sent;
    // Declared after sent, so sent is already built when the callback that appends to it is
    // stored; each script the pacer sends is recorded in order.
    PageEventPacer pacer{[this](const std::string& script) { sent.push_back(script); }};
};

TEST(PageEventPacer, OneEvaluationAtATimeAndOnlyTheNewestOfARunWaits) {
    PacerProbe probe;
    // Nothing is under way, so p1 is sent at once.
    probe.pacer.event("scan-progress", "p1");
    EXPECT_EQ(probe.sent, (std::vector<std::string>{"p1"}));
    probe.pacer.event("scan-progress", "p2");
    // p3 replaces the waiting p2, because consecutive events of one name keep only the newest.
    probe.pacer.event("scan-progress", "p3");
    EXPECT_EQ(probe.sent.size(), 1u);
    EXPECT_EQ(probe.pacer.kept(), 1u);
    probe.pacer.evaluated();  // p1 has run: the newest waiting one goes
    EXPECT_EQ(probe.sent, (std::vector<std::string>{"p1", "p3"}));
    probe.pacer.evaluated();  // nothing waits: the next event goes at once
    probe.pacer.event("scan-progress", "p4");
    EXPECT_EQ(probe.sent, (std::vector<std::string>{"p1", "p3", "p4"}));
    EXPECT_EQ(probe.pacer.kept(), 0u);
}

TEST(PageEventPacer, NamesKeepTheirOrderAndAReplyGoesBehindEveryKeptEvent) {
    PacerProbe probe;
    probe.pacer.event("a", "a1");
    probe.pacer.event("a", "a2");
    probe.pacer.event("b", "b1");
    // Only adjacent events of the same name merge, so three wait: a2, b1 and a3.
    probe.pacer.event("a", "a3");  // not merged into a2: b1 stands between them
    EXPECT_EQ(probe.pacer.kept(), 3u);
    // A reply sends every waiting event first, in order, without waiting for earlier evaluations
    // to finish.
    probe.pacer.before_reply();
    EXPECT_EQ(probe.sent, (std::vector<std::string>{"a1", "a2", "b1", "a3"}));
    EXPECT_EQ(probe.pacer.kept(), 0u);
    // Four evaluations are under way: the next event waits for all of them.
    for (int i = 0; i < 3; ++i) probe.pacer.evaluated();
    probe.pacer.event("a", "a4");
    EXPECT_EQ(probe.pacer.kept(), 1u);
    probe.pacer.evaluated();
    EXPECT_EQ(probe.sent.back(), "a4");
    // An end reported once too often does not let two run at once.
    probe.pacer.evaluated();
    probe.pacer.evaluated();
    // a5 goes because nothing is under way, and a6 waits behind it: the surplus ends were not
    // saved up as room for more.
    probe.pacer.event("a", "a5");
    probe.pacer.event("a", "a6");
    EXPECT_EQ(probe.sent.back(), "a5");
    EXPECT_EQ(probe.pacer.kept(), 1u);
}

}  // namespace
}  // namespace kestrilo::shell
