// NTFS time stamps as the rows' UTC time text, and parent references as the
// rows' location text (filetime.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrilo::scan {

inline constexpr std::uint64_t FILETIME_EPOCH_MS = 11'644'473'600'000;
inline constexpr std::uint64_t FILETIME_MAX_MS = 4'102'444'800'000;

using FolderMap = std::unordered_map<std::uint64_t, std::string>;

std::optional<std::string> format_filetime(std::uint64_t filetime);
std::string parent_name(const FolderMap& folders, std::optional<std::uint64_t> parent_ref);

}  // namespace kestrilo::scan
