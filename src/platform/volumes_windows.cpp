// The machine's NTFS volumes on Windows: every drive letter in use whose drive
// is fixed or removable and whose file system is NTFS, asked afresh each time.
#include "platform/win32_handle.h"

#include "platform/system.h"

namespace kestrilo::platform {
namespace {

// The text up to its first NUL unit, or all of it.
std::string text_of_buffer(const wchar_t* buffer, std::size_t units) {
    std::size_t length = 0;
    while (length < units && buffer[length] != L'\0') ++length;
    return win32::narrow(std::wstring_view(buffer, length), LoneSurrogates::Replace);
}

}  // namespace

std::vector<VolumeEntry> list_volumes(const VolumeSources&) {
    std::vector<VolumeEntry> volumes;
    const DWORD drives = GetLogicalDrives();
    for (int index = 0; index < 26; ++index) {
        if ((drives & (DWORD{1} << index)) == 0) continue;
        const char letter = static_cast<char>('A' + index);
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', L'\0'};
        const UINT type = GetDriveTypeW(root);
        if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;

        wchar_t fs_name[64] = {};
        if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs_name, 64)) continue;
        std::string fs = text_of_buffer(fs_name, 64);
        if (fs != "NTFS") continue;

        wchar_t label[256] = {};
        (void)GetVolumeInformationW(root, label, 256, nullptr, nullptr, nullptr, nullptr, 0);
        ULARGE_INTEGER available{};
        ULARGE_INTEGER total{};
        (void)GetDiskFreeSpaceExW(root, &available, &total, nullptr);

        VolumeEntry entry;
        entry.name = std::string{letter, ':', '\\'};
        entry.raw_path = std::string{'\\', '\\', '.', '\\', letter, ':'};
        entry.label = text_of_buffer(label, 256);
        entry.fs = std::move(fs);
        entry.total_bytes = total.QuadPart;
        entry.free_bytes = available.QuadPart;
        volumes.push_back(std::move(entry));
    }
    return volumes;
}

}  // namespace kestrilo::platform
