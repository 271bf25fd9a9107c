// The window: GTK 3 and WebKitGTK code that opens one window showing the
// embedded page, carries the page's command calls to the command layer and its
// events back, and serves the open and save dialogs.
//
// The records and pure functions come first (what the tests check without a
// display); `run_window` at the end is the program's window branch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrilo::shell {

// ---------------------------------------------------------------------------
// Application configuration: fixed data, built once at start-up.

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const Version&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal parts and no leading zeros (pre-release and
// build suffixes are not used by this program and are refused).
std::expected<Version, std::string> parse_version(std::string_view text);

// The program as GLib and a WebDriver session know it: the program name
// (`identifier`), the application name and the version.
struct Identity {
    std::string product_name{};
    Version version;
    std::string identifier{};
};

// The one window as it is made: its widget name, title, default and least
// sizes, and the window manager's hints.
struct WindowConfig {
    std::string label{};
    std::string title{};
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool closable = true;
    bool decorated = true;
    bool centered = true;
    bool focused = true;
    bool always_on_top = false;
};

// The page as it is embedded: brotli-compressed, with the size of its plain
// text.
struct EmbeddedPage {
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size = 0;
};

struct AppConfig {
    Identity identity;
    WindowConfig window;
    std::string content_security_policy{};
    EmbeddedPage page;
    std::span<const std::uint8_t> window_icon_png;
};

// The scheme the page is served over and the page's address on it.
inline constexpr std::string_view kScheme = "kestrilo";
inline constexpr std::string_view kPageUri = "kestrilo://localhost/index.html";
inline constexpr std::string_view kPagePath = "/index.html";

// The policy served with the page, exactly.
std::string content_security_policy();

std::expected<AppConfig, std::string> build_app_config();

// The embedded asset compiled into the program (generated at build time).
EmbeddedPage embedded_page();
std::span<const std::uint8_t> embedded_window_icon();

// ---------------------------------------------------------------------------
// The page's text.

// The page's plain text from its compressed form; an error when the data does
// not decode to exactly the recorded size.
std::expected<std::string, std::string> decompress_page(const EmbeddedPage& page);

// True for an address on our own scheme: commands are accepted only from a page
// there (what the window shows is the first load of the page, see PageNavigation).
bool is_own_page_uri(std::string_view uri);

// The first load of the page is the one navigation the window allows: after
// it every load (a link, a script's change of location, a form, a reload), of
// any address, the page's own included, is refused, so the page, its rows and
// its bridge stay. One per web view.
class PageNavigation {
public:
    // True exactly once: for the first navigation to `kPageUri`.
    bool allow(std::string_view uri);

private:
    bool loaded_ = false;
};

// ---------------------------------------------------------------------------
// Keeping the window off the disk.

// A variable set before GTK and the web engine start; the engine's processes
// inherit it.
struct EnvironmentSetting {
    std::string name{};
    std::string value{};
    bool operator==(const EnvironmentSetting&) const = default;
};

// What keeps GTK, GLib and the engine's processes from writing files: settings
// in memory (dconf makes its file on the first read), no GL shader caches, and,
// where no session bus runs (as under sudo), no bus started through the X
// server, which leaves its address file in the home folder. `current` reads a
// variable; `is_socket` tells whether a path is a socket.
std::vector<EnvironmentSetting> memory_only_environment(
    const std::function<std::optional<std::string>(const std::string& name)>& current,
    const std::function<bool(const std::string& path)>& is_socket);

// ---------------------------------------------------------------------------
// Dialog commands.

inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";
inline constexpr std::string_view kDialogPrefix = "plugin:dialog|";

enum class DialogKind { Open, Save };

struct FileFilter {
    std::string name{};
    std::vector<std::string> extensions{};
};

struct DialogRequest {
    DialogKind kind = DialogKind::Open;
    std::string title{};
    bool directory = false;
    bool multiple = false;
    std::string default_path{};
    std::vector<FileFilter> filters{};
};

// The request from a dialog command's arguments ({"options": {...}}); an
// absent or null `options` gives the defaults. Keys not known are skipped.
std::expected<DialogRequest, std::string> parse_dialog_request(DialogKind kind,
                                                               std::string_view command,
                                                               std::string_view arguments_json);

// What a dialog answered: the chosen paths as the system gave them (bytes),
// none when it was cancelled.
using DialogAnswer = std::optional<std::vector<std::string>>;

// The reply to the page: null on cancel, a path, or for a multiple choice a list
// of paths; an error when a path is not valid UTF-8.
std::expected<std::string, std::string> dialog_reply_json(const DialogRequest& request,
                                                          const DialogAnswer& answer);

// The test facility: with automation on and the variable set, the dialog is
// not shown and answers with the variable's value (the empty text cancels).
// Without automation the variable is ignored.
inline constexpr const char* kTestOpenDialogVariable = "KESTRILO_TEST_OPEN_DIALOG";
inline constexpr const char* kTestSaveDialogVariable = "KESTRILO_TEST_SAVE_DIALOG";
std::optional<DialogAnswer> test_dialog_answer(bool automation, const char* variable_value);

// ---------------------------------------------------------------------------
// Events to the page.

// Paces the page's events: holds them back so that one evaluation at a time
// is under way (see page_event_pacer.cpp); used on the main thread only.
// `evaluate` starts an evaluation of the script in the page; its end is
// reported with `evaluated`.
class PageEventPacer {
public:
    explicit PageEventPacer(std::function<void(const std::string& script)> evaluate);

    // An event for the page: sent at once when no evaluation is under way, else
    // kept, in place of a kept event of the same name just before it.
    void event(std::string_view name, std::string script);
    // Sends every kept event, in order: called before a reply goes to the page.
    void before_reply();
    // An evaluation has ended: the next kept event is sent when none is under way.
    void evaluated();

    std::size_t kept() const { return waiting_.size(); }

private:
    struct Waiting {
        std::string name;
        std::string script;
    };
    void send(std::string script);
    void send_first_waiting();

    std::function<void(const std::string& script)> evaluate_;
    std::deque<Waiting> waiting_;
    std::size_t in_flight_ = 0;
};

// ---------------------------------------------------------------------------
// The window branch.

struct WindowOptions {
    // Lets a WebDriver session drive the window (and enables the dialog test
    // facility); off unless the program was started with `kAutomationOption`.
    bool automation = false;
};

inline constexpr std::string_view kAutomationOption = "--automation";

WindowOptions parse_window_options(std::span<const std::string> args);

// How long a close waits for the work under way to stop: a recovery stops at
// its next piece of data, well within it; the bound keeps the close prompt.
inline constexpr std::chrono::milliseconds kStopBeforeExit{1000};

// Opens the window and runs until it closes; returns the exit status (101 when
// the start-up fails, with its message on standard error). Closing the window
// asks the scans and recoveries under way to stop, waits for them at most
// `kStopBeforeExit`, and ends the process with status 0 whatever still runs.
int run_window(const WindowOptions& options);

}  // namespace kestrilo::shell
