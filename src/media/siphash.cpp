/*
 * Hashes a byte string to 64 bits by mixing two key words into a four-word state, absorbing the
 * input in eight-byte words and folding the state together. Cache file names depend on the result,
 * so changing any constant, rotation or step order would change them.
 */
#include "media/siphash.h"

#include <bit>

namespace media {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
};

// Each step uses the result of earlier ones, and the unsigned additions wrap by design.
void sip_round(SipState& s) {
  s.v0 += s.v1;
  s.v1 = std::rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = std::rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = std::rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = std::rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = std::rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = std::rotl(s.v2, 32);
}

void absorb(SipState& s, std::uint64_t m) {
  s.v3 ^= m;
  sip_round(s);
  s.v0 ^= m;
}

// Little-endian word of up to eight bytes.
std::uint64_t le_word(std::string_view bytes) {
  std::uint64_t m = 0;
  // Without the unsigned char cast, a byte from 0x80 up could sign-extend over its neighbours.
  for (std::size_t i = 0; i < bytes.size(); ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // For 20 bytes whole is 16: two full words, then four bytes for the last.
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) absorb(s, le_word(bytes.substr(i, 8)));
  // The last word carries the remaining bytes and the length's low byte.
  absorb(s, le_word(bytes.substr(whole)) | (std::uint64_t{bytes.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace media
