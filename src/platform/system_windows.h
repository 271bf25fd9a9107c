// The parts of the system that only Windows has for the volume list.
#pragma once

namespace kestrilo::platform {

// The volume list asks the system's volume calls directly (GetLogicalDrives,
// GetDriveTypeW, GetVolumeInformationW, GetDiskFreeSpaceExW): there is
// nothing to point elsewhere.
struct VolumeSources {};

}  // namespace kestrilo::platform
