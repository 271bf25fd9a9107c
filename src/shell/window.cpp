// The window branch: start-up in a fixed order, the one window with its web
// view, the page served from the embedded asset over our own scheme, and the
// rules that keep the window on that page.
//
// Start-up: the environment that keeps the window off the disk, the queue and
// the bridge with the open and save dialogs, the command layer's back end with
// its shared state and its dispatcher, the configuration built on a thread
// with an 8 MiB stack, then GTK, the window and the main loop. Closing the
// window asks the back end's scans and recoveries to stop and waits for them a
// bounded time, then ends the process with status 0, whatever the back end's
// threads are still doing.
//
// Nothing is written to disk: the environment keeps GLib's settings in memory
// and the shader caches and an on-demand session bus off (see
// memory_only_environment.cpp); the engine's data is ephemeral, it has no disk
// cache and no media stack (which would write GStreamer's registry), downloads
// are cancelled and GTK's recent-files list is off.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/messages.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "shell/messages.h"
#include "shell/window_parts.h"

namespace kestrilo::shell {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailed = app::messages::kStartFailureStatus;

// Automation: the web view a WebDriver session drives, and the version it reports.
struct Automation {
    WebKitWebView* view = nullptr;
    Version version;
};

// What the engine's handlers read; made in `run_window`, whose frame lasts
// until the process ends.
struct Served {
    AppConfig config;
    Automation automation;
    PageNavigation navigation;
};

// ---------------------------------------------------------------------------
// The page over our scheme.

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const Served& served = *static_cast<const Served*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr || std::string_view(path) != kPagePath) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto page = decompress_page(served.config.page);
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, page.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto text = std::make_unique<std::string>(std::move(*page));
    const auto size = static_cast<gint64>(text->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer at) { delete static_cast<std::string*>(at); },
        text.get());
    text.release();
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served.config.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// Keeping the window on the page.

// A link, a dropped file, a script's change of location, a reload or a
// redirect is a navigation; only the first load of the page is allowed (see
// PageNavigation), also in frames. New windows are never opened, and a
// response the engine would download instead of showing is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        auto& served = *static_cast<Served*>(data);
        if (uri != nullptr && served.navigation.allow(uri)) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// ---------------------------------------------------------------------------
// Automation: a WebDriver session drives our one web view.

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer automation) {
    return static_cast<Automation*>(automation)->view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& automation = *static_cast<Automation*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Kestrilo");
    webkit_application_info_set_version(info, automation.version.major, automation.version.minor,
                                        automation.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

// ---------------------------------------------------------------------------
// The window.

GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

GtkWidget* make_window(const AppConfig& config) {
    const WindowConfig& settings = config.window;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_widget_set_name(widget, settings.label.c_str());
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    GdkGeometry limits{};
    limits.min_width = settings.min_width;
    limits.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A normal top-level window: the window manager offers maximize and minimize.
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_accept_focus(window, settings.focused);
    if (GdkPixbuf* icon = icon_pixbuf(config.window_icon_png)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    return widget;
}

WebKitWebView* make_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                             bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page plays no media; the media stack would start GStreamer, which
    // writes its plugin registry under ~/.cache.
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
    return view;
}

// GTK, the engine's context, the web view and the window, shown.
std::expected<void, std::string> build_application(Served& served, const WindowOptions& options,
                                                   PageBridge& bridge) {
    const AppConfig& config = served.config;
    g_set_prgname(config.identity.identifier.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = gdk_get_display_arg_name();
        if (display == nullptr) display = g_getenv("DISPLAY");
        return std::unexpected(std::string(messages::kNoDisplay) + (display ? display : ""));
    }
    // The file chooser would otherwise record every chosen file in the user's
    // recent-files list.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve, &served,
                                           nullptr);
    g_signal_connect(context, "download-started", G_CALLBACK(cancel_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = make_web_view(context, content, options.automation);
    GtkWidget* window = make_window(config);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        served.automation = {.view = view, .version = config.identity.version};
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started),
                         &served.automation);
    }
    bridge.attach(GTK_WINDOW(window), view, content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &served);
    // A script's window.close(), or the end of a WebDriver session, closes the window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    webkit_web_view_load_uri(view, std::string(kPageUri).c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

}  // namespace

WindowOptions parse_window_options(std::span<const std::string> args) {
    WindowOptions options;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == kAutomationOption) options.automation = true;
    return options;
}

int run_window(const WindowOptions& options) {
    // The environment first: setting it is safe only while no other thread
    // runs, GLib reads it when GTK starts, and the engine's processes inherit it.
    for (const auto& [name, value] : memory_only_environment(
             platform::environment_value,
             [](const std::string& path) {
                 std::error_code error;
                 return std::filesystem::is_socket(path, error);
             }))
        g_setenv(name.c_str(), value.c_str(), TRUE);

    // The queue onto the main loop and the bridge, which serves the open and
    // save dialogs; both before the back end, which sends its events into the
    // bridge.
    MainLoopQueue queue;
    PageBridge bridge(queue, options.automation);

    // The command layer's back end (the shared cancel flag and progress store,
    // and the dispatcher), before the window, so that the page's first call
    // finds it.
    auto backend = app::make_backend(bridge);
    bridge.set_backend(backend.get());

    // The configuration, built on a thread of its own whose stack is 8 MiB
    // whatever the default of new threads, and waited for; a thread that
    // cannot start and a failed build each end the start-up with their own text.
    std::optional<std::expected<AppConfig, std::string>> built;
    const bool ran = platform::run_on_thread_with_stack(kConfigStackBytes, [&built] {
        try {
            built = build_app_config();
        } catch (const std::exception& error) {
            built = std::unexpected(std::string(error.what()));
        }
    });
    if (!ran) {
        std::cerr << messages::kStackThreadFailed << '\n';
        return kStartFailed;
    }
    if (!built || !*built) {
        std::cerr << messages::kConfigFailed << ": " << (built ? built->error() : "") << '\n';
        return kStartFailed;
    }

    // The window; GTK that cannot start (no display) ends the start-up.
    Served served{.config = std::move(**built), .automation = {}, .navigation = {}};
    if (auto made = build_application(served, options, bridge); !made) {
        std::cerr << app::messages::kRunFailed << ": " << made.error() << '\n';
        return kStartFailed;
    }

    // The main loop, until the window closes.
    gtk_main();
    // The scans and recoveries under way are asked to stop (a file
    // being recovered is removed, not left cut short) and waited for, within a
    // bound; the process then ends whatever still runs.
    app::stop_work_before_exit(*backend, kStopBeforeExit);
    platform::exit_now(0);
}

}  // namespace kestrilo::shell
