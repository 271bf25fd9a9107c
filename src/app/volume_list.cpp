// list_volumes: the machine's NTFS block devices as VolumeInfo objects, in
// the order the platform lists them. `name` is the first mount point with one
// '/' after it, or the device path when the device is not mounted; `raw_path`
// the device path, which the scan opens.
#include "app/command_bodies.h"
#include "scan/scan.h"

namespace kestrilo::app {

std::string serialize_volume_list(const std::vector<platform::BlockVolume>& volumes) {
    std::string out = "[";
    for (const platform::BlockVolume& volume : volumes) {
        if (out.size() > 1) out += ',';
        std::string name = volume.mount_point.value_or(volume.device_path);
        if (volume.mount_point && !name.ends_with('/')) name += '/';
        out += "{\"name\":";
        scan::append_json_string(out, name);
        out += ",\"raw_path\":";
        scan::append_json_string(out, volume.device_path);
        out += ",\"label\":";
        scan::append_json_string(out, volume.label);
        out += ",\"fs\":\"NTFS\",\"total_bytes\":" + std::to_string(volume.total_bytes) +
               ",\"free_bytes\":" + std::to_string(volume.free_bytes) + "}";
    }
    out += ']';
    return out;
}

void list_volumes(SharedState& shared, std::string_view, ReplyHandle& reply) {
    reply.resolve(serialize_volume_list(platform::list_ntfs_volumes(shared.options.volume_sources)));
}

}  // namespace kestrilo::app
