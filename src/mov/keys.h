// Box types and fixed values of the QuickTime file format that this module
// reads or writes, in one place.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mov {

// A box type: four bytes compared as raw bytes.
using FourCC = std::array<std::uint8_t, 4>;

constexpr FourCC fourcc(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

// The four bytes as characters, for comparing with file bytes.
inline std::string_view as_chars(const FourCC& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

namespace keys {

inline constexpr FourCC raw_kind = {0, 0, 0, 0};

// Containers: their bodies are box lists. Everything else stays opaque.
inline constexpr FourCC moov = fourcc("moov");
inline constexpr FourCC trak = fourcc("trak");
inline constexpr FourCC mdia = fourcc("mdia");
inline constexpr FourCC minf = fourcc("minf");
inline constexpr FourCC dinf = fourcc("dinf");
inline constexpr FourCC stbl = fourcc("stbl");
inline constexpr FourCC edts = fourcc("edts");

inline constexpr FourCC ftyp = fourcc("ftyp");
inline constexpr FourCC mdat = fourcc("mdat");
inline constexpr FourCC free_ = fourcc("free");
inline constexpr FourCC skip = fourcc("skip");
inline constexpr FourCC wide = fourcc("wide");
inline constexpr FourCC moof = fourcc("moof");  // a fragment's index
inline constexpr FourCC mvex = fourcc("mvex");  // in "moov": fragments follow
inline constexpr FourCC mfra = fourcc("mfra");  // where the fragments lie
inline constexpr FourCC sidx = fourcc("sidx");  // byte ranges of segments
inline constexpr FourCC ssix = fourcc("ssix");  // and of their parts

inline constexpr FourCC mvhd = fourcc("mvhd");
inline constexpr FourCC tkhd = fourcc("tkhd");
inline constexpr FourCC tapt = fourcc("tapt");
inline constexpr FourCC tref = fourcc("tref");
inline constexpr FourCC udta = fourcc("udta");
inline constexpr FourCC meta = fourcc("meta");
inline constexpr FourCC uuid = fourcc("uuid");  // a vendor's box, named by the 16 bytes that follow
inline constexpr FourCC elst = fourcc("elst");
inline constexpr FourCC mdhd = fourcc("mdhd");
inline constexpr FourCC hdlr = fourcc("hdlr");
inline constexpr FourCC vmhd = fourcc("vmhd");
inline constexpr FourCC smhd = fourcc("smhd");
inline constexpr FourCC gmhd = fourcc("gmhd");
inline constexpr FourCC nmhd = fourcc("nmhd");
inline constexpr FourCC dref = fourcc("dref");
inline constexpr FourCC stsd = fourcc("stsd");
inline constexpr FourCC stts = fourcc("stts");
inline constexpr FourCC stsz = fourcc("stsz");
inline constexpr FourCC ctts = fourcc("ctts");
inline constexpr FourCC stsc = fourcc("stsc");
inline constexpr FourCC stco = fourcc("stco");
inline constexpr FourCC co64 = fourcc("co64");
inline constexpr FourCC sgpd = fourcc("sgpd");
inline constexpr FourCC sbgp = fourcc("sbgp");
inline constexpr FourCC ilst = fourcc("ilst");
inline constexpr FourCC data = fourcc("data");

// Handler types (hdlr payload bytes 8..12) and sample formats.
inline constexpr FourCC handler_video = fourcc("vide");
inline constexpr FourCC handler_sound = fourcc("soun");
inline constexpr FourCC handler_timecode = fourcc("tmcd");
inline constexpr FourCC format_tmcd = fourcc("tmcd");
inline constexpr FourCC format_lpcm = fourcc("lpcm");
inline constexpr FourCC format_in24 = fourcc("in24");
inline constexpr FourCC format_in32 = fourcc("in32");
inline constexpr FourCC format_twos = fourcc("twos");
inline constexpr FourCC format_sowt = fourcc("sowt");
inline constexpr FourCC enda = fourcc("enda");

// Body bytes in a 32-bit size field at most: one more needs the 64-bit form.
inline constexpr std::uint64_t max_body_32 = 0xFFFFFFF7;
// Extra top-level boxes larger than this are never loaded.
inline constexpr std::uint64_t max_extra_box = 0x100000;
// Index boxes larger than this are refused rather than allocated.
inline constexpr std::uint64_t max_moov = 512ull * 1024 * 1024;
// Container nesting beyond this is treated as damage (stack safety).
inline constexpr int max_depth = 32;
// Edit rate 1.0 in 16.16 fixed point.
inline constexpr std::uint32_t rate_one = 0x00010000;

}  // namespace keys
}  // namespace mov
