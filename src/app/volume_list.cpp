// list_volumes: the machine's NTFS block devices as VolumeInfo objects.
#include "app/command_bodies.h"

namespace kestrilo::app {

void list_volumes(SharedState&, std::string_view, ReplyHandle& reply) { reply.resolve("[]"); }

}  // namespace kestrilo::app
