// list_volumes: the machine's NTFS volumes as VolumeInfo objects, in the
// order and the forms the platform lists them (platform::VolumeEntry).
#include "app/command_bodies.h"
#include "text/json_writer.h"

namespace kestrilo::app {

std::string serialize_volume_list(const std::vector<platform::VolumeEntry>& volumes) {
    std::string out;
    text::JsonWriter w(out, text::JsonStyle::Compact);
    w.array(volumes, [&w](const platform::VolumeEntry& volume) {
        w.open('{');
        w.member("name", volume.name);
        w.member("raw_path", volume.raw_path);
        w.member("label", volume.label);
        w.member("fs", volume.fs);
        w.member("total_bytes", volume.total_bytes);
        w.member("free_bytes", volume.free_bytes);
        w.close('}');
    });
    return out;
}

void list_volumes(SharedState& shared, std::string, ReplyHandle& reply) {
    reply.resolve(serialize_volume_list(platform::list_volumes(shared.options.volume_sources)));
}

}  // namespace kestrilo::app
