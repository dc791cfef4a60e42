// Big-endian fields inside a box payload, read through the bounds-checked
// reader: a field the payload does not hold reads as nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mov {

std::optional<std::uint16_t> u16_at(const std::string& payload, std::size_t at);
std::optional<std::uint32_t> u32_at(const std::string& payload, std::size_t at);
std::optional<std::uint64_t> u64_at(const std::string& payload, std::size_t at);
// Writers for fields the caller has checked are there.
void set_u32(std::string& payload, std::size_t at, std::uint32_t v);
void set_u64(std::string& payload, std::size_t at, std::uint64_t v);
// The version byte of a full box: 1, or 0 for any other value or none.
std::uint8_t version_of(const std::string& payload);

}  // namespace mov
