// UTF-8 <-> UTF-16 for file names: the manifest speaks UTF-8, NTFS UTF-16.
#pragma once

#include <string>
#include <string_view>

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
