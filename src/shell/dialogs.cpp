// The open and save dialogs through GtkFileChooserNative (the desktop's own
// chooser through its portal where there is one, GTK's dialog otherwise).
#include <memory>

#include "shell/window_parts.h"

namespace kestrilo::shell {
namespace {

using Done = std::function<void(DialogAnswer)>;

GtkFileChooserAction action_of(const DialogRequest& request) {
    if (request.kind == DialogKind::Save) return GTK_FILE_CHOOSER_ACTION_SAVE;
    // A save never reaches the folder action, because parsing clears `directory` for saves.
    return request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
}

void set_default_path(GtkFileChooser* chooser, const DialogRequest& request) {
    const std::string& path = request.default_path;
    // An empty default path leaves the chooser at its own starting folder.
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (request.kind == DialogKind::Save) {
        std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path.c_str()), g_free);
        std::unique_ptr<gchar, decltype(&g_free)> name(g_path_get_basename(path.c_str()), g_free);
        gtk_file_chooser_set_current_folder(chooser, folder.get());
        gtk_file_chooser_set_current_name(chooser, name.get());
    } else {
        // For an open, a path that is not an existing folder is preselected as a file.
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

void add_filters(GtkFileChooser* chooser, const DialogRequest& request) {
    for (const FileFilter& one : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, one.name.c_str());
        for (const std::string& extension : one.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer done) {
    DialogAnswer answer;
    // Any other response, such as cancel or the dialog being closed, leaves the answer empty,
    // which the reply turns into null.
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<std::string> paths;
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* at = names; at != nullptr; at = at->next)
            paths.emplace_back(static_cast<const char*>(at->data));
        g_slist_free_full(names, g_free);
        // An accepted dialog that yields no names stays empty rather than giving an empty list.
        if (!paths.empty()) answer = std::move(paths);
    }
    // The callback is copied out first, because unreferencing the dialog destroys the held Done
    // that `done` points to.
    const Done finish = *static_cast<Done*>(done);
    g_object_unref(dialog);  // frees `done` with it
    finish(std::move(answer));
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const DialogRequest& request, Done done) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent, action_of(request),
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    // Local-only choice means the chooser hands back filenames that are local paths.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    set_default_path(chooser, request);
    add_filters(chooser, request);

    // The callback lives on the heap and is owned by the dialog's data, deleted when on_response
    // drops the dialog's last reference.
    auto* held = new Done(std::move(done));
    g_object_set_data_full(G_OBJECT(native), "kestrilo-done", held,
                           [](gpointer at) { delete static_cast<Done*>(at); });
    g_signal_connect(native, "response", G_CALLBACK(on_response), held);
    // Showing returns at once; the answer reaches `done` later, through the response signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace kestrilo::shell
