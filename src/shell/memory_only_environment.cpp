// The environment that keeps the window off the disk. A recovery program may
// run on the very disk it recovers from, as root under sudo (no runtime folder,
// no session bus), so nothing it starts may leave a file behind: GLib's
// settings backend, the GL drivers' shader caches and a session bus started on
// demand all would. The settings are set whatever the user's own values say;
// only a session bus that is already running is kept, since using it writes
// nothing.
#include "shell/shell.h"

namespace kestrilo::shell {

std::vector<EnvironmentSetting> memory_only_environment(
    const std::function<std::optional<std::string>(const std::string& name)>& current,
    const std::function<bool(const std::string& path)>& is_socket) {
    std::vector<EnvironmentSetting> settings{
        // dconf creates dconf/user in the runtime folder (in ~/.cache without
        // one) on its first read; GTK's and the file chooser's settings stay
        // in memory instead.
        {"GSETTINGS_BACKEND", "memory"},
        // Mesa's shader cache (~/.cache/mesa_shader_cache) and NVIDIA's (~/.nv).
        {"MESA_SHADER_CACHE_DISABLE", "true"},
        {"__GL_SHADER_DISK_CACHE", "0"},
    };
    // GLib and libdbus look for a bus in the variable, then at the runtime
    // folder's socket, and then start one through dbus-launch, which writes its
    // address under ~/.dbus and leaves its daemon running. "disabled:" is an
    // address that stops that search and connects nowhere.
    const auto address = current("DBUS_SESSION_BUS_ADDRESS");
    const bool addressed = address && !address->empty() && !address->starts_with("autolaunch:");
    const auto runtime = current("XDG_RUNTIME_DIR");
    const bool socket = runtime && runtime->starts_with('/') && is_socket(*runtime + "/bus");
    if (!addressed && !socket) settings.push_back({"DBUS_SESSION_BUS_ADDRESS", "disabled:"});
    return settings;
}

}  // namespace kestrilo::shell
