// The page's bridge: the API objects placed into our page, the command calls
// that arrive through the engine's reply-capable message handler, and the
// replies and events that go back.
//
// A call is a message {cmd, args} with the arguments as JSON text. The engine's
// reply object is held (one reference) until the answer is sent; answers and
// events from any thread go through the main-loop queue and then the event
// pacer, which lets one event evaluation at a time run in the page and sends
// the events it holds before each answer: an answer never overtakes an event
// posted before it. The page's promise resolves with the parsed JSON or is
// rejected with the bare error text.
#include <iostream>

#include "shell/messages.h"
#include "shell/window_parts.h"
#include "text/json_writer.h"
#include "text/text.h"

namespace kestrilo::shell {
namespace {

constexpr const char* kHandlerName = "kestrilo";

// Placed into our page before its own script runs. `__KESTRILO_IPC__` is the
// internal object (invoke, and the entry through which events arrive);
// `__KESTRILO__` is the API object for page scripts: invoke, event.listen and
// event.unlisten, dialog.open and dialog.save.
constexpr std::string_view kApiScript = R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.kestrilo;
  const reason = (e) =>
    e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return channel.postMessage({ cmd: String(cmd), args: String(text) }).then(
      (json) => JSON.parse(json),
      (e) => { throw reason(e); });
  };
  const listeners = new Map();
  let nextId = 1;
  const unlisten = (event, id) => {
    const named = listeners.get(String(event));
    if (named) named.delete(id);
  };
  const listen = (event, handler) => {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => unlisten(name, id));
  };
  const emit = (event, payload) => {
    const named = listeners.get(event);
    if (!named) return;
    for (const [id, handler] of [...named]) {
      try { handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  const fixed = (name, value) => Object.defineProperty(window, name,
    { value: Object.freeze(value), enumerable: false, configurable: false, writable: false });
  fixed('__KESTRILO_IPC__', { invoke, emit });
  fixed('__KESTRILO__', {
    invoke,
    event: Object.freeze({ listen, unlisten }),
    dialog: Object.freeze({
      open: (options) => invoke('plugin:dialog|open', { options: options ?? null }),
      save: (options) => invoke('plugin:dialog|save', { options: options ?? null }),
    }),
  });
})();)js";

// The engine takes UTF-8 as a C string. Text that it cannot take whole is
// repaired (a copy) rather than cut short: each ill-formed part becomes
// U+FFFD, and so does a NUL, which would end the C string.
bool engine_takes(std::string_view reply) {
    return reply.find('\0') == std::string_view::npos && text::is_valid_utf8(reply);
}
std::string for_engine(std::string_view reply) {
    std::string made;
    for (const char c : text::repair_utf8(reply)) {
        if (c == '\0') made += "\xEF\xBF\xBD";
        else made += c;
    }
    return made;
}

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        std::unique_ptr<char, decltype(&g_free)> chars(jsc_value_to_string(value), g_free);
        text = chars.get();
    }
    g_object_unref(value);
    return text;
}

// The engine's reply object and the script context its values belong to, held
// until the answer is sent. Sending happens on the main thread and takes both
// out, so nothing of the engine is released on another thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(static_cast<JSCContext*>(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() { release(); }

    void send(const app::Reply& answer) {
        if (reply_ == nullptr) return;
        const bool whole = engine_takes(answer.text);
        const std::string repaired = whole ? std::string() : for_engine(answer.text);
        const char* chars = whole ? answer.text.c_str() : repaired.c_str();
        if (answer.is_error) {
            webkit_script_message_reply_return_error_message(reply_, chars);
        } else {
            JSCValue* value = jsc_value_new_string(context_, chars);
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        }
        release();
    }

private:
    void release() {
        if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
        if (context_ != nullptr) g_object_unref(context_);
        reply_ = nullptr;
        context_ = nullptr;
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

void PageBridge::attach(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content) {
    window_ = window;
    view_ = view;
    // Only into our own page's top frame.
    const gchar* allow[] = {"kestrilo://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        std::string(kApiScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kestrilo",
                     G_CALLBACK(&PageBridge::on_message), this);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<PageBridge*>(self)->handle(message, reply);
    return TRUE;
}

void PageBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    app::ReplyHandle answer([this, pending](app::Reply reply_text) {
        queue_.post([this, pending, reply_text = std::move(reply_text)] {
            events_.before_reply();
            pending->send(reply_text);
        });
    });

    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_own_page_uri(uri)) {
        answer.reject(std::string(messages::kForeignPage));
        return;
    }
    if (!jsc_value_is_object(message)) {
        answer.reject(std::string(messages::kBadMessage));
        return;
    }
    const std::string command = string_property(message, "cmd");
    std::string arguments = string_property(message, "args");
    // No command of the back end's bears the dialogs' prefix, so the dialogs
    // go first and every other call hands its text over whole.
    if (command.starts_with(kDialogPrefix)) {
        handle_dialog(command, arguments, std::move(answer));
        return;
    }
    if (backend_ != nullptr && app::dispatch_command(*backend_, command, std::move(arguments), answer))
        return;
    answer.reject(app::command_not_found_text(command));
}

void PageBridge::handle_dialog(std::string_view command, std::string_view arguments,
                               app::ReplyHandle reply) {
    // Of the dialogs, the window may use the open and the save dialog only.
    if (command != kDialogOpen && command != kDialogSave) {
        reply.reject(messages::not_allowed(command));
        return;
    }
    const DialogKind kind = command == kDialogOpen ? DialogKind::Open : DialogKind::Save;
    auto request = parse_dialog_request(kind, command, arguments);
    if (!request) {
        reply.reject(request.error());
        return;
    }
    auto held = std::make_shared<app::ReplyHandle>(std::move(reply));
    auto finish = [held, request = *request](DialogAnswer answer) {
        auto json = dialog_reply_json(request, answer);
        if (json) held->resolve(std::move(*json));
        else held->reject(std::move(json.error()));
    };
    const char* variable = kind == DialogKind::Open ? kTestOpenDialogVariable : kTestSaveDialogVariable;
    if (auto answer = test_dialog_answer(automation_, g_getenv(variable))) {
        std::cerr << "kestrilo: test dialog " << command << ' ' << arguments << '\n';
        queue_.post([finish, answer = *answer] { finish(answer); });
        return;
    }
    show_file_chooser(window_, *request, finish);
}

void PageBridge::emit(std::string_view name, std::string payload_json) {
    std::string script = "window.__KESTRILO_IPC__.emit(";
    text::append_json_string(script, name);
    script += "," + payload_json + ");";
    queue_.post([this, name = std::string(name), script = std::move(script)]() mutable {
        if (view_ != nullptr) events_.event(name, std::move(script));
    });
}

void PageBridge::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, &PageBridge::evaluated, this);
}

void PageBridge::evaluated(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result,
                                                                      &error))
        g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    static_cast<PageBridge*>(self)->events_.evaluated();
}

}  // namespace kestrilo::shell
