// SipHash-1-3: one compression round per 8-byte block, three finalisation
// rounds, over a whole byte string. The picture cache names its files by
// it with both key words zero, so a key is the same in every run.
#pragma once

#include <cstdint>
#include <string_view>

namespace media {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace media
