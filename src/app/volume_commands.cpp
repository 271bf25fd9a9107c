// list_volumes: the machine's NTFS block devices as VolumeInfo objects, in
// the order the platform lists them. `name` is the first mount point with one
// '/' after it, or the device path when the device is not mounted; `raw_path`
// the device path, which the scan opens.
#include "app/command_bodies.h"
#include "text/json_writer.h"

namespace kestrilo::app {

std::string serialize_volume_list(const std::vector<platform::BlockVolume>& volumes) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Compact);
    w.array(volumes, [&w](const platform::BlockVolume& volume) {
        std::string name = volume.mount_point.value_or(volume.device_path);
        if (volume.mount_point && !name.ends_with('/')) name += '/';
        w.open('{');
        w.member("name", name);
        w.member("raw_path", volume.device_path);
        w.member("label", volume.label);
        w.member("fs", "NTFS");
        w.member("total_bytes", volume.total_bytes);
        w.member("free_bytes", volume.free_bytes);
        w.close('}');
    });
    return out;
}

void list_volumes(SharedState& shared, std::string, ReplyHandle& reply) {
    reply.resolve(serialize_volume_list(platform::list_ntfs_volumes(shared.options.volume_sources)));
}

}  // namespace kestrilo::app
