// The pieces of the window branch that touch GTK and WebKit: the queue onto
// the main loop, the page's bridge to the command layer, and the dialogs.
// Every GTK and WebKit call happens on the main thread; other threads reach it
// only through `MainLoopQueue::post`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "shell/shell.h"

namespace kestrilo::shell {

// Work for the main thread, run in the order it was posted. One idle source
// drains the whole queue; a post onto an empty queue schedules it.
class MainLoopQueue {
public:
    void post(std::function<void()> work);

private:
    static int drain(void* self);
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
    bool scheduled_ = false;
};

// Carries the page's calls to the command layer and the dialogs, and sends the
// replies and events back through one queue and the event pacer, so that the
// events of a scan reach the page before the scan's reply and a flood of them
// cannot starve the page's drawing.
class PageBridge final : public app::EventSink {
public:
    PageBridge(MainLoopQueue& queue, bool automation)
        : queue_(queue), automation_(automation),
          events_([this](const std::string& script) { evaluate(script); }) {}

    // Set once during start-up, before the window exists.
    void set_backend(app::Backend* backend) { backend_ = backend; }

    // Places the API objects into our page and listens for its messages.
    void attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content);

    // From any thread.
    void emit(std::string_view name, std::string payload_json) override;

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_dialog(std::string_view command, std::string_view arguments, app::ReplyHandle reply);
    void evaluate(const std::string& script);
    static void evaluated(GObject* view, GAsyncResult* result, gpointer self);

    MainLoopQueue& queue_;
    bool automation_;
    app::Backend* backend_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    PageEventPacer events_;  // main thread only
};

// Shows the file chooser for the request, modal to `parent`, and calls `done`
// on the main thread with the chosen paths (none on cancel).
void show_file_chooser(GtkWindow* parent, const DialogRequest& request,
                       std::function<void(DialogAnswer)> done);

}  // namespace kestrilo::shell
