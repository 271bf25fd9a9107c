// SHA-256 of a byte string, as lower-case hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string sha256_hex(std::span<const std::uint8_t> bytes);
