// The camera box rules on box trees built in memory.
#include "mov/camera_boxes.h"

#include "fixtures/mov_boxes.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

namespace {

using mov::Node;
using Nodes = std::vector<Node>;
using fx::u16;
using fx::u32;
using fx::u64;

// The reference to an array of five chars accepts only four-letter literals, so a mistyped box
// type fails to compile. A leaf has no list of children (nullopt), while a container has one even
// when it is empty, so child() and find() may be called on containers only.
Node leaf(const char (&kind)[5], std::string payload) { return Node{mov::fourcc(kind), std::move(payload), std::nullopt, false}; }
Node container(const char (&kind)[5], Nodes children) { return Node{mov::fourcc(kind), "", std::move(children), false}; }

// The handler type sits at byte 8, after version and flags and "mhlr". The 13 zero bytes are the
// 12 that follow it and an empty name, 25 bytes in all.
std::string hdlr_payload(const std::string& h) { return u32(0) + "mhlr" + h + std::string(13, '\0'); }
// tkhd version 0: ID at 12, duration at 20.
std::string tkhd_payload(std::uint32_t id, std::uint32_t duration) {
  // 24 bytes of fields and 60 zeros make the 84 bytes of a version 0 header; both numbers are read
  // at fixed offsets, so nothing may be added before them.
  return u32(0) + u32(0) + u32(0) + u32(id) + u32(0) + u32(duration) + std::string(60, '\0');
}
// Version 0 with a time scale of 600 at 12 and the packed language at 20.
std::string mdhd_payload(std::uint16_t language) { return u32(0) + u32(0) + u32(0) + u32(600) + u32(0) + u16(language) + u16(0); }
// A list of one entry: the count is at 4, the segment's length at 8, the media time at 12, and the
// rate is 1.0 in 16.16. The cast keeps the bits of a negative media time.
std::string elst_payload(std::uint32_t segment, std::int32_t media_time) {
  return u32(0) + u32(1) + u32(segment) + u32(static_cast<std::uint32_t>(media_time)) + u32(0x00010000);
}
// The count says 10 samples, but no table of sizes follows, not even for a constant of 0, which in
// a real file announces one.
std::string stsz_payload(std::uint32_t constant) { return u32(0) + u32(constant) + u32(10); }
// One entry whose size counts its own size and format fields, hence the 8. The entry count is at
// byte 4, where a test overwrites it to claim two descriptions.
std::string stsd_payload(const std::string& format, const std::string& rest = "") {
  return u32(0) + u32(1) + u32(static_cast<std::uint32_t>(8 + rest.size())) + format + rest;
}

// The parts of a track that the rules look at, with defaults for a picture track. Two default
// tracks are equal, so a test changes one field on one side and any reported change comes from
// that field.
struct Track {
  std::string handler = "vide";
  std::string stsd = stsd_payload("avc1", std::string(20, 'v'));
  std::string stsz = stsz_payload(0);
  // Without a value the track gets no "edts" box at all, which is not the same as an empty list.
  std::optional<std::string> elst;
  std::string tkhd = tkhd_payload(1, 1000);
  // 0x15c7 is "eng": three letters of five bits each, 5, 14 and 7, counted from 'a' as 1.
  std::string mdhd = mdhd_payload(0x15c7);
  Nodes trak_extra;  // after tkhd and edts
  Nodes minf_extra;  // before stbl
  Nodes stbl_extra;  // after stsz
};

// The order of the boxes matters, because tests reach some of them by index: "stsd" is 0 and
// "stsz" 1 in the sample table, and "tkhd" is 0 in the track. Index 1 of the track is "edts" if
// there is one, else the first extra box, else "mdia".
Node trak(const Track& t) {
  Nodes stbl = {leaf("stsd", t.stsd), leaf("stsz", t.stsz)};
  stbl.insert(stbl.end(), t.stbl_extra.begin(), t.stbl_extra.end());
  Nodes minf = t.minf_extra;
  minf.push_back(container("stbl", stbl));
  Nodes kids = {leaf("tkhd", t.tkhd)};
  if (t.elst) kids.push_back(container("edts", {leaf("elst", *t.elst)}));
  kids.insert(kids.end(), t.trak_extra.begin(), t.trak_extra.end());
  kids.push_back(container("mdia", {leaf("mdhd", t.mdhd), leaf("hdlr", hdlr_payload(t.handler)), container("minf", minf)}));
  return container("trak", kids);
}

// Differs from the default track in handler and description only; IDs, durations and language stay
// equal to the picture's.
Track sound() {
  Track t;
  t.handler = "soun";
  t.stsd = stsd_payload("sowt", std::string(28, 's'));
  return t;
}

const Node& child(const Node& n, std::size_t i) { return (*n.children)[i]; }
// Looks at direct children only and returns the first of that type, or nullptr. The pointer leads
// into the tree, so it must not be kept across a change to the children.
const Node* find(const Node& n, const char (&kind)[5]) {
  for (const auto& c : *n.children)
    if (c.kind == mov::fourcc(kind)) return &c;
  return nullptr;
}
// Dereferences each step unchecked, so it needs a track with the full path down to "stbl", as
// trak() builds it.
const Node& stbl_of(const Node& t) { return *find(*find(*find(t, "mdia"), "minf"), "stbl"); }

// For cases that must succeed: the part is changed in place and the texts of the changes are
// returned. On an error the list is empty, but the failure is already recorded, so a test that
// wants an empty list can't pass by mistake.
mov::ChangeList apply_rules(const Nodes& source, Nodes& part, const std::optional<mov::CameraXmlSwap>& swap = std::nullopt) {
  auto got = mov::apply_camera_boxes(source, part, swap);
  EXPECT_TRUE(got) << got.error();
  return got ? *got : mov::ChangeList{};
}

// Tracks are paired by position, so a different count or a different handler at the same position
// must stop the restore. The track numbers in the errors count from 1.
TEST(CameraRules, TracksMustPairUp) {
  struct Case {
    const char* name;
    Nodes source, part;
    std::string error;
  };
  // The short handler has 8 bytes and so ends just where the type would start: its kind can't be
  // read, which must count as a mismatch and not as a read past the end.
  const Case cases[] = {
      {"3 tracks against 2", {trak({}), trak(sound())}, {trak({}), trak(sound()), trak(sound())},
       "The part has 3 tracks, the original 2"},
      {"second track is sound in the part", {trak({}), trak({})}, {trak({}), trak(sound())},
       "Track 2 is of a different kind in the part"},
      {"short handler", {container("trak", {container("mdia", {leaf("hdlr", "12345678")})})}, {trak({})},
       "Track 1 is of a different kind in the part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call takes the part by reference to change it, and the cases are const, so it gets a
    // copy.
    auto part = c.part;
    auto got = mov::apply_camera_boxes(c.source, part, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

// A version 1 integer PCM description (stsd payload of 60 bytes, or more
// with an "enda" atom) and a version 2 "lpcm" one (80 bytes).
std::string pcm_v1(const std::string& format, std::optional<std::uint16_t> enda) {
  std::string e = std::string(6, '\0') + u16(1);      // reserved, data reference index
  e += u16(1) + u16(0) + u32(0);                       // version 1, revision, vendor
  e += u16(2) + u16(16) + u16(0) + u16(0);             // channels, bits, compression ID, packet size
  // 48000 << 16 is 3145728000, beyond a signed 32-bit int; the unsigned suffix keeps the shift
  // defined.
  e += u32(48000u << 16);                              // sample rate 16.16
  // 2 channels of 3 bytes make 6 bytes a frame, so these fields describe 24-bit sound although the
  // bits field above says 16. The matches expected with 24-bit parts can't rest on that field
  // alone.
  e += u32(1) + u32(3) + u32(6) + u32(2);              // samples/packet, bytes/packet, bytes/frame, bytes/sample
  // The byte order atom lies inside "wave", not directly in the entry, so reading it means going
  // down one more level. Without a value no "wave" is written.
  if (enda) e += fx::box("wave", fx::box("enda", u16(*enda)));
  return stsd_payload(format, e);
}

std::string lpcm_v2(std::uint32_t flags, double rate = 48000.0) {
  std::string e = std::string(6, '\0') + u16(1);
  e += u16(2) + u16(0) + u32(0);                       // version 2
  e += u16(3) + u16(16) + u16(0xFFFE) + u16(0);        // always 3, 16, 0xFFFE, 0
  // The struct size of 72 is the whole entry: 8 bytes of size and format and the 64 built here.
  e += u32(0x00010000) + u32(72);                      // always 65536, struct size
  // The rate is stored as the bit pattern of a double; passing the number itself to u64 would
  // write the integer 48000.
  e += u64(std::bit_cast<std::uint64_t>(rate));        // sample rate
  // Channels, a constant, bits per channel, flags, bytes per packet, frames per packet. In the
  // flags bit 0 means float and bit 1 big-endian: 0xE is big-endian integer, 0xC little-endian,
  // 0xF float.
  e += u32(2) + u32(0x7F000000) + u32(24) + u32(flags) + u32(6) + u32(1);
  return stsd_payload("lpcm", e);
}

// The same integer samples can be described in the old way or as "lpcm". The source's description
// may replace the part's only if byte order, number type and rate agree; otherwise the untouched
// samples would be played wrongly.
TEST(CameraRules, IntegerPcmMatchesLpcm) {
  struct Case {
    const char* name;
    std::string source_stsd;
    std::string part_stsd;
    bool equivalent;
  };
  const Case cases[] = {
      {"in24 without enda is big-endian", pcm_v1("in24", std::nullopt), lpcm_v2(0xE), true},
      {"in24 with enda 1 is little-endian", pcm_v1("in24", 1), lpcm_v2(0xC), true},
      {"in24 with enda 0 is big-endian", pcm_v1("in24", 0), lpcm_v2(0xE), true},
      {"twos is big-endian", pcm_v1("twos", std::nullopt), lpcm_v2(0xE), true},
      {"sowt against a big-endian part", pcm_v1("sowt", std::nullopt), lpcm_v2(0xE), false},
      {"sowt against a little-endian part", pcm_v1("sowt", std::nullopt), lpcm_v2(0xC), true},
      {"float part", pcm_v1("in24", std::nullopt), lpcm_v2(0xF), false},
      {"other sample rate", pcm_v1("in24", std::nullopt), lpcm_v2(0xE, 44100.0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track s = sound(), p = sound();
    s.stsd = c.source_stsd;
    // The two forms count differently: the source gives a constant size of 1, the part 6 bytes for
    // a frame of 2 channels by 3 bytes. Description and size must therefore change together or not
    // at all.
    s.stsz = stsz_payload(1);
    p.stsd = c.part_stsd;
    p.stsz = stsz_payload(6);
    Nodes part = {trak(p)};
    auto changes = apply_rules({trak(s)}, part);
    // Taken after the rules have run, since they may replace boxes and leave an earlier reference
    // dangling.
    const auto& stbl = stbl_of(part[0]);
    if (c.equivalent) {
      EXPECT_EQ(changes, (mov::ChangeList{"soun sample description", "soun sample size"}));
      EXPECT_EQ(child(stbl, 0).payload, c.source_stsd);
      EXPECT_EQ(child(stbl, 1).payload, stsz_payload(1));
    } else {
      EXPECT_EQ(changes, mov::ChangeList{});
      EXPECT_EQ(child(stbl, 1).payload, stsz_payload(6));
    }
  }
}

// One rule on one track: source and part start equal, each function changes its side, and the list
// of texts must match exactly, order included. The check looks at the resulting track where the
// texts alone don't show the outcome.
struct RuleCase {
  const char* name;
  std::function<void(Track&)> source;
  std::function<void(Track&)> part;
  mov::ChangeList want;
  std::function<void(const Node&)> check = [](const Node&) {};
};

TEST(CameraRules, EachTrackRule) {
  const Node tapt = leaf("tapt", fx::box("clef", "1234"));
  const Node udta = leaf("udta", fx::box("ABCD", "note"));
  // Refers to track ID 3. Such IDs mean something only within one file's numbering, which is why
  // the case with track ID 2 in the part keeps the part's own reference.
  const Node tref = leaf("tref", fx::box("tmcd", u32(3)));
  const Node sgpd = leaf("sgpd", "g"), sbgp = leaf("sbgp", "b");
  // One entry of 12 bytes (size, type, flags); flag 1 says that the media is in the same file.
  const Node dref = container("dinf", {leaf("dref", u32(0) + u32(1) + u32(12) + "alis" + u32(1))});
  auto none = [](Track&) {};
  // An edit list counts as trivial when its one edit starts at media time 0 and lasts the track's
  // 1000 ticks; at 1001 it hides media and must stay. The 64-bit case has version 1 in the top
  // byte and 8-byte fields. Data handler and data information share one text, so a change to both
  // lists it twice.
  const RuleCase cases[] = {
      {"picture description differs in one byte", none, [](Track& t) { t.stsd.back() = 'w'; },
       {"vide sample description"}},
      {"a source with two descriptions is never copied", [](Track& t) { t.stsd.replace(4, 4, u32(2)); },
       [](Track& t) { t.stsd.back() = 'w'; }, {}},
      {"sound of another format and size stays", none,
       [](Track& t) { t.stsd = stsd_payload("lpcm", std::string(28, 'l')), t.stsz = stsz_payload(4); }, {}},
      {"sound of the same format is copied", none, [](Track& t) { t.stsd.back() = 'z'; }, {"soun sample description"}},
      {"media header", [](Track& t) { t.minf_extra = {leaf("vmhd", "camera")}; },
       [](Track& t) { t.minf_extra = {leaf("vmhd", "ffmpeg")}; }, {"vide media header"}},
      {"data handler and data information",
       [&](Track& t) { t.minf_extra = {leaf("hdlr", "camera dhlr"), dref}; },
       [](Track& t) { t.minf_extra = {leaf("hdlr", "ffmpeg dhlr"), container("dinf", {})}; },
       {"vide data handler", "vide data handler"}},
      {"language", none, [](Track& t) { t.mdhd = mdhd_payload(0); }, {"vide language"},
       [](const Node& t) { EXPECT_EQ(find(t, "mdia")->children->at(0).payload, mdhd_payload(0x15c7)); }},
      {"sample groups removed", none, [&](Track& t) { t.stbl_extra = {sgpd, sbgp}; }, {"vide sample groups removed"},
       [](const Node& t) { EXPECT_EQ(stbl_of(t).children->size(), 2u); }},
      {"sample groups the source has stay", [&](Track& t) { t.stbl_extra = {sbgp}; },
       [&](Track& t) { t.stbl_extra = {sgpd, sbgp}; }, {}},
      {"trivial edit list removed", none, [](Track& t) { t.elst = elst_payload(1000, 0); }, {"vide edit list removed"},
       [](const Node& t) { EXPECT_EQ(find(t, "edts"), nullptr); }},
      {"64-bit trivial edit list removed", none,
       [](Track& t) { t.elst = u32(0x01000000) + u32(1) + u64(1000) + u64(0) + u32(0x00010000); },
       {"vide edit list removed"}},
      {"edit at media time 1001 stays", none, [](Track& t) { t.elst = elst_payload(1000, 1001); }, {}},
      {"a timecode track keeps its edit list", [](Track& t) { t.handler = "tmcd"; },
       [](Track& t) { t.handler = "tmcd", t.elst = elst_payload(1000, 0); }, {}},
      {"aperture sizes inserted after the track header", [&](Track& t) { t.trak_extra = {tapt}; }, none,
       {"vide aperture sizes"}, [&](const Node& t) { EXPECT_EQ(child(t, 1), tapt); }},
      {"aperture sizes replaced", [&](Track& t) { t.trak_extra = {tapt}; },
       [](Track& t) { t.trak_extra = {leaf("tapt", "old")}; }, {"vide aperture sizes"},
       [&](const Node& t) { EXPECT_EQ(child(t, 1), tapt); }},
      {"track user data appended", [&](Track& t) { t.trak_extra = {udta}; }, none, {"vide track user data"},
       [&](const Node& t) { EXPECT_EQ(t.children->back(), udta); }},
      {"added track reference removed", none, [&](Track& t) { t.trak_extra = {tref}; },
       {"vide added track reference removed"}},
      {"track reference inserted before the media", [&](Track& t) { t.trak_extra = {tref}; }, none,
       {"vide track reference"}, [&](const Node& t) { EXPECT_EQ(child(t, 1), tref); }},
      {"track reference of another track ID is not copied", [&](Track& t) { t.trak_extra = {tref}; },
       [](Track& t) { t.tkhd = tkhd_payload(2, 1000), t.trak_extra = {leaf("tref", "own")}; }, {},
       [](const Node& t) { EXPECT_EQ(child(t, 1).payload, "own"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Track s, p;
    // The case's name selects the track: "ound" matches "sound" and "Sound". A new picture case
    // must avoid these letters, so a name with "found" in it would run on sound tracks.
    if (std::string(c.name).find("ound") != std::string::npos) s = p = sound();
    c.source(s);
    c.part(p);
    Nodes part = {trak(p)};
    EXPECT_EQ(apply_rules({trak(s)}, part), c.want);
    c.check(part[0]);
    // A second pass finds nothing more to do.
    EXPECT_EQ(apply_rules({trak(s)}, part), mov::ChangeList{});
  }
}

// A data track whose sample entry ffmpeg doesn't know: it copies the
// samples but writes an empty description and a handler of its own. Such a
// track gets the source's description, handler and media header back; any
// other change of kind still fails.
TEST(CameraRules, ADataTrackThatLostItsDescriptionGetsItBack) {
  Track s;
  s.handler = "meta";
  s.stsd = stsd_payload("fdsc", std::string(12, 'f'));
  s.minf_extra = {leaf("gmhd", "generic media header")};
  // The part starts as a copy, so the three fields changed below are the only differences and
  // account for the three texts expected.
  Track p = s;
  p.handler = "url ";
  p.stsd = u32(0) + u32(1);  // an entry counted, none written
  p.minf_extra = {};
  // The ordinary picture pair in front shows that the repair works on a later track and leaves its
  // neighbour unreported.
  Nodes source = {trak({}), trak(s)};
  Nodes part = {trak({}), trak(p)};
  EXPECT_EQ(apply_rules(source, part), (mov::ChangeList{"meta sample description", "meta handler", "meta media header"}));
  // Compares the whole track, so it also covers what the texts don't tell, such as the media
  // header's place before the sample table.
  EXPECT_EQ(part[1], source[1]);
  // A second pass finds nothing left to do.
  EXPECT_EQ(apply_rules(source, part), mov::ChangeList{});

  struct Case {
    const char* name;
    std::function<void(Track& source, Track& part)> change;
  };
  // Each case breaks one condition of the pair that was just repaired, so the failure can come
  // only from that condition. The part must have lost its description, the source must have one to
  // give, and the source's track must be neither picture nor sound.
  const Case kept_as_failures[] = {
      {"the part's description has an entry", [](Track&, Track& q) { q.stsd = stsd_payload("abcd"); }},
      {"a picture track", [](Track& r, Track&) { r.handler = "vide"; }},
      {"a sound track", [](Track& r, Track&) { r.handler = "soun"; }},
      {"the source's description is empty too", [](Track& r, Track&) { r.stsd = u32(0) + u32(0); }},
  };
  for (const auto& c : kept_as_failures) {
    SCOPED_TRACE(c.name);
    Track source_track = s, part_track = p;
    c.change(source_track, part_track);
    Nodes src = {trak(source_track)};
    Nodes prt = {trak(part_track)};
    auto got = mov::apply_camera_boxes(src, prt, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Track 1 is of a different kind in the part");
  }
}

TEST(CameraRules, HandlerIsCopied) {
  Track s, p;
  Nodes source = {trak(s)};
  Nodes part = {trak(p)};
  // Index 1 is "mdia" only because this track has no edit list or extra boxes. The reference is
  // read again after the rules have run, so it also relies on the handler being rewritten in
  // place.
  auto& hdlr = (*(*part[0].children)[1].children)[1];  // mdia/hdlr
  // The addition comes after the type at byte 8, so the tracks still pair up as "vide" and only
  // the bytes differ.
  hdlr.payload += "ffmpeg name";
  EXPECT_EQ(apply_rules(source, part), mov::ChangeList{"vide handler"});
  EXPECT_EQ(hdlr.payload, hdlr_payload("vide"));
}

std::uint32_t u32_of(const std::string& p, std::size_t at) { return fx::get_u32(p, at); }

// A track of the given handler whose single edit and header say `edit`.
Track track(const char* handler, std::uint32_t edit) {
  Track t;
  t.handler = handler;
  t.elst = elst_payload(edit, 0);
  t.tkhd = tkhd_payload(1, edit);
  return t;
}

// Source and part hold the same tracks, so the trimming follows from the part's own picture, not
// from a difference to the source. The picture ends at 1000: sound of 1002 and 1001 and timecode
// of 2080 are cut to it, and sound of 990 is never lengthened. Two sounds are trimmed, yet their
// text appears once.
TEST(CameraRules, SoundAndTimecodeEndsAreTrimmedToThePicture) {
  Nodes tracks = {trak(track("vide", 1000)), trak(track("soun", 1002)), trak(track("soun", 1001)),
                  trak(track("soun", 990)), trak(track("tmcd", 2080))};
  Nodes source = tracks;
  // The movie's duration is at 16, and the time scale at 12 is zero here: without a cut end, the
  // ends are compared in ticks and no scale is needed.
  Nodes part = {leaf("mvhd", std::string(16, '\0') + u32(2080) + std::string(80, '\0'))};
  part.insert(part.end(), tracks.begin(), tracks.end());
  source.insert(source.begin(), part[0]);
  EXPECT_EQ(apply_rules(source, part),
            (mov::ChangeList{"sound end trimmed to the picture", "timecode end trimmed to the picture"}));
  const std::uint32_t want[] = {1000, 1000, 1000, 990, 1000};
  // Track i is at i + 1 because the movie header comes first. The edit's segment (at 8) and the
  // track header's duration (at 20) must agree.
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u32_of(find(part[i + 1], "edts")->children->at(0).payload, 8), want[i]);
    EXPECT_EQ(u32_of(find(part[i + 1], "tkhd")->payload, 20), want[i]);
  }
  // The movie lasts as long as its longest track after the trimming, so 2080 becomes 1000.
  EXPECT_EQ(u32_of(part[0].payload, 16), 1000u);
}

// A picture that ends before the cut does (its last picture held for
// less than the source shows it) leaves the cut's sound in place.
TEST(CameraRules, SoundIsNotEndedBeforeTheCut) {
  Nodes tracks = {trak(track("vide", 1000)), trak(track("soun", 1040)), trak(track("soun", 1010)),
                  trak(track("tmcd", 2080))};
  // Time scale 1000 (at 12), duration 2080 (at 16).
  Nodes part = {leaf("mvhd", std::string(12, '\0') + u32(1000) + u32(2080) + std::string(80, '\0'))};
  part.insert(part.end(), tracks.begin(), tracks.end());
  Nodes source = part;
  // Called directly because apply_rules can't pass the cut's end. 1.02 s at 1000 ticks a second is
  // 1020, later than the picture's 1000, so it becomes the limit for sound.
  auto got = mov::apply_camera_boxes(source, part, std::nullopt, 1.02);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (mov::ChangeList{"sound end trimmed to the picture", "timecode end trimmed to the picture"}));
  // Sound of 1040 is cut to 1020 and sound of 1010 stays, though it outlasts the picture. The
  // timecode still ends with the picture at 1000.
  const std::uint32_t want[] = {1000, 1020, 1010, 1000};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(u32_of(find(part[i + 1], "edts")->children->at(0).payload, 8), want[i]);
  }
  // The longest track is now the sound of 1020, not the picture.
  EXPECT_EQ(u32_of(part[0].payload, 16), 1020u);
}

TEST(CameraRules, MovieUserDataAndMetadata) {
  const Node meta = leaf("meta", "camera meta"), udta = leaf("udta", "camera udta");
  // One byte is too short to hold a duration; with no tracks in these cases, nothing is trimmed
  // and the header serves only as a neighbour to order against.
  const Node mvhd = leaf("mvhd", "m");
  // A camera's vendor boxes beside the tracks (Sony's recording metadata).
  const Node usmt = leaf("uuid", "USMT recording"), prof = leaf("uuid", "PROF profile");
  const Node iods = leaf("iods", "the source's own"), free_box = leaf("free", "");
  // Both the texts and the resulting boxes are compared, since a box can move without any text.
  // Texts for added boxes follow the source's order.
  struct Case {
    const char* name;
    Nodes source, part;
    mov::ChangeList want;
    Nodes after;
  };
  // Vendor boxes share the type "uuid", so they have to be told apart by content: with one of two
  // missing, looking for the type alone would find the other and add nothing.
  const Case cases[] = {
      {"reordered", {mvhd, udta, meta}, {mvhd, meta, udta}, {"box order"}, {mvhd, udta, meta}},
      {"added", {mvhd, meta, udta}, {mvhd}, {"meta", "udta"}, {mvhd, meta, udta}},
      {"replaced", {mvhd, udta}, {mvhd, leaf("udta", "ffmpeg")}, {"udta"}, {mvhd, udta}},
      {"removed", {mvhd, udta}, {leaf("meta", "ffmpeg"), mvhd, udta}, {"meta removed"}, {mvhd, udta}},
      {"a second copy dropped", {mvhd, udta}, {mvhd, udta, udta}, {"box order"}, {mvhd, udta}},
      // The same boxes of those types in the same order: no text, though the box moved.
      {"moved to the end", {mvhd, udta}, {udta, mvhd}, {}, {mvhd, udta}},
      {"already the same", {mvhd, meta, udta}, {mvhd, meta, udta}, {}, {mvhd, meta, udta}},
      // Vendor boxes come back in the source's order among the others;
      // padding and the source's own object descriptors don't.
      {"vendor boxes added", {mvhd, usmt, udta, prof}, {mvhd}, {"uuid", "udta", "uuid"}, {mvhd, usmt, udta, prof}},
      {"one vendor box of two missing", {mvhd, usmt, prof}, {mvhd, prof}, {"uuid"}, {mvhd, usmt, prof}},
      {"vendor boxes reordered", {mvhd, usmt, prof}, {mvhd, prof, usmt}, {"box order"}, {mvhd, usmt, prof}},
      {"a vendor box the source lacks", {mvhd}, {mvhd, prof}, {"uuid removed"}, {mvhd}},
      {"not padding nor descriptors", {mvhd, iods, usmt, free_box}, {mvhd}, {"uuid"}, {mvhd, usmt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto part = c.part;
    EXPECT_EQ(apply_rules(c.source, part), c.want);
    EXPECT_EQ(part, c.after);
  }
}

// A QuickTime metadata box payload: hdlr, keys, ilst with the given items, free.
std::string meta_payload(const std::vector<std::string>& xmls, std::size_t free_bytes, bool version_and_flags) {
  std::string ilst;
  // The items of the list have a number for a type, the index of their key counted from 1, not
  // four letters.
  std::uint32_t key = 1;
  // The "data" box starts with a type of 1 (UTF-8 text) and a locale of 0, so the XML begins 8
  // bytes into its payload.
  for (const auto& x : xmls) ilst += fx::box(u32(key++), fx::box("data", u32(1) + u32(0) + x));
  // QuickTime writes this box without version and flags, the ISO format with them, so the first
  // child starts at byte 0 or 4 and both must be read.
  std::string p = version_and_flags ? u32(0) : "";
  // The "keys" box declares no keys at all, so the swap has to find the XML by its content, not by
  // a key's name.
  p += fx::box("hdlr", hdlr_payload("mdta")) + fx::box("keys", u32(0) + u32(0)) + fx::box("ilst", ilst);
  // The padding box takes 8 bytes more than the count given; at 0 there is no such box.
  if (free_bytes) p += fx::box("free", std::string(free_bytes, '\0'));
  return p;
}

TEST(CameraRules, CameraXmlSwap) {
  const std::string old_xml = "<Clip>old</Clip>";
  // 40 bytes longer, and it begins with the old text, so a swap that searched again from the start
  // would match its own result.
  const std::string new_xml = old_xml + std::string(40, ' ');
  struct Case {
    const char* name;
    std::string source_meta;
    std::string want_meta;  // empty: the swap fails
    // The default for failing cases; the damaged list has its own error, so a broken box isn't
    // reported as missing XML.
    std::string error = "The camera XML was not found in the camera's metadata";
  };
  // Growth is taken from the padding if it fits: two swaps of 40 leave 20 of 100, one leaves 60.
  // With 30 for a growth of 40, the padding stays whole and the box grows instead. The damaged
  // list claims 99 bytes where only 8 exist.
  const Case cases[] = {
      {"both data boxes, the free box absorbing the growth", meta_payload({old_xml, "<x/>", old_xml}, 100, false),
       meta_payload({new_xml, "<x/>", new_xml}, 20, false)},
      {"with version and flags", meta_payload({old_xml}, 100, true), meta_payload({new_xml}, 60, true)},
      {"too little padding: the box grows", meta_payload({old_xml}, 30, false), meta_payload({new_xml}, 0, false)
                                                                                   + fx::box("free", std::string(30, '\0'))},
      {"no padding", meta_payload({old_xml}, 0, false), meta_payload({new_xml}, 0, false)},
      {"no matching XML", meta_payload({"<y/>"}, 100, false), ""},
      {"no ilst", fx::box("hdlr", hdlr_payload("mdta")), ""},
      {"payload of 3 bytes", "abc", ""},
      {"damaged item list", fx::box("hdlr", hdlr_payload("mdta")) + fx::box("ilst", u32(99) + "xxxx"), "",
       "Damaged box in the file index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Nodes source = {leaf("meta", c.source_meta)};
    // The part starts without any boxes, so the expected "meta" is the source's box, added with
    // the XML already swapped.
    Nodes part;
    auto got = mov::apply_camera_boxes(source, part, mov::CameraXmlSwap{old_xml, new_xml});
    if (c.want_meta.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, mov::ChangeList{"meta"});
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].payload, c.want_meta);
  }
  Nodes part;
  // A source without a "meta" box must fail too when a swap is asked for, with the same error as
  // one that lacks the XML; succeeding would hide that nothing was swapped.
  auto no_meta = mov::apply_camera_boxes({}, part, mov::CameraXmlSwap{old_xml, new_xml});
  ASSERT_FALSE(no_meta);
  EXPECT_EQ(no_meta.error(), "The camera XML was not found in the camera's metadata");
}

}  // namespace
