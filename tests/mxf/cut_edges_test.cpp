/*
 * Cuts small synthetic camera clips into parts and checks the bytes that come out, or the error
 * text and the state of the destination. The table cases share one runner that writes a clip,
 * damages its bytes if asked, cuts it and hands the part to a check. Offsets recorded for the
 * source clip are used on the part too, because the areas ahead of the frames keep their size and
 * the frames start at the same place. A fixed source of random bytes makes parts repeatable, so
 * two of them can be compared whole.
 */
#include "base/files.h"
#include "mxf/cut.h"
#include "mxf/layout.h"

#include "fixtures/mxf_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Knob = std::function<void(fx::CameraOptions&)>;
using Damage = std::function<void(std::string& bytes, const fx::CameraClip& clip)>;

mxf::RandomBytes fixed_random() {
  mxf::RandomBytes b;
  b.fill(0x5A);
  return b;
}

std::uint64_t be_at(const std::string& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  // Most significant byte first. The cast to an unsigned byte matters: where char is signed, a
  // byte of 0x80 or above would be sign-extended and set all the higher bits.
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Every 8-byte local item with this tag before `limit`: its value's offset.
std::vector<std::size_t> u64_item_offsets(const std::string& bytes, std::uint16_t tag, std::size_t limit) {
  std::string marker;
  fx::put_u16(marker, tag);
  fx::put_u16(marker, 8);
  std::vector<std::size_t> out;
  // This is a byte search, not a parse of the sets, so `limit` has to keep it out of the later
  // areas, where the same four bytes could turn up by chance.
  for (auto at = bytes.find(marker); at != std::string::npos && at < limit; at = bytes.find(marker, at + 1)) {
    out.push_back(at + 4);
  }
  return out;
}

std::uint64_t start_timecode_of(const std::string& part, const fx::CameraClip& clip) {
  auto at = u64_item_offsets(part, 0x1501, clip.index_start);
  return at.empty() ? 0 : be_at(part, at[0], 8);
}

// The first metadata set after the primer pack (4-byte BER lengths).
std::size_t first_set(const std::string& b, const fx::CameraClip& clip) {
  // A set is a 16-byte key, one byte giving the form of the length, three bytes of length, then
  // the value; 16 + 1 + 3 = 20. Damage cases aim at the result: its first byte belongs to the key,
  // and byte 16 is the length form, where 0x89 claims nine length bytes and 0x83 three.
  return clip.metadata_start + 20 + be_at(b, clip.metadata_start + 17, 3);
}

// The only change entry is at frame 0 and there is no end entry. The part's XML gains one and so
// grows past the source's, and the extra bytes must come out of the fill behind it.
const std::string growing_xml =
    "<?xml version=\"1.0\"?><NonRealTimeMeta><Duration value=\"20\"/><LtcChangeTable tcFps=\"25\" halfStep=\"false\">"
    "<LtcChange frameCount=\"0\" value=\"00000010\" status=\"increment\"/></LtcChangeTable></NonRealTimeMeta>";

struct Case {
  const char* name;
  Knob set;
  Damage damage;
  std::uint64_t first, end;
  std::string error;  // empty: the cut succeeds
  std::function<void(const std::string& part, const fx::CameraClip& clip)> check;
};

const Knob defaults = [](fx::CameraOptions&) {};
const Damage intact = [](std::string&, const fx::CameraClip&) {};
const auto no_check = [](const std::string&, const fx::CameraClip&) {};

// The start timecode a part of a clip gets, by knobs.
Case start_offset_case(const char* name, std::uint32_t num, std::uint32_t den, std::uint16_t rtb, bool write_rtb,
                       fx::EditRateItem rate_item, std::uint64_t first, std::uint64_t want_offset) {
  // The lambdas copy the parameters, because they run after this function has returned. The clip
  // has one frame beyond the part's end, so the end isn't limited by the clip.
  return {name,
          [=](fx::CameraOptions& o) {
            o.rate_num = num;
            o.rate_den = den;
            o.rounded_timecode_base = rtb;
            o.write_rtb = write_rtb;
            o.edit_rate_item = rate_item;
            o.frame_count = first + 2;
            o.sound = false;
            o.start_timecode = 1000;
          },
          intact, first, first + 1, "",
          [=](const std::string& part, const fx::CameraClip& clip) {
            EXPECT_EQ(start_timecode_of(part, clip), 1000 + want_offset);
          }};
}

std::string xml_error(const char* reason) {
  return std::string("The camera XML could not be updated for the part (") + reason + "); it would describe the whole clip";
}

// The order matters: `set` shapes the clip, `damage` then changes its bytes in memory, and the cut
// reads the altered copy. With an error text the case ends at the expected failure and `check`
// isn't run; otherwise `check` gets the part's bytes and the source clip's offsets.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  support::TempDir dir;
  fx::CameraOptions o;
  c.set(o);
  const auto clip = fx::write_camera(o, dir / "written.mxf");
  auto src = support::read_file(dir / "written.mxf");
  c.damage(src, clip);
  support::write_file(dir / "clip.mxf", src);
  auto got = mxf::cut((dir / "clip.mxf").string(), (dir / "part.mxf").string(), c.first, c.end, nullptr, nullptr,
                      fixed_random);
  if (!c.error.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "part.mxf")) << "nothing is created before the header is ready";
    return;
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::min<std::uint64_t>(c.end, o.frame_count) - c.first);
  const auto part = support::read_file(dir / "part.mxf");
  c.check(part, clip);
}

TEST(MxfCutEdges, Table) {
  const Case cases[] = {
      {"end past the clip: every frame", defaults, intact, 0, 1000, "",
       [](const std::string& part, const fx::CameraClip& clip) { EXPECT_EQ(part.size(), clip.file_size); }},
      {"first = end", defaults, intact, 4, 4, "Nothing to cut", no_check},
      {"first past the clip", defaults, intact, 12, 20, "Nothing to cut", no_check},
      {"sound durations in samples stay", [](fx::CameraOptions& o) { o.sound_duration_in_samples = true; }, intact, 2, 5,
       "",
       [](const std::string& part, const fx::CameraClip& clip) {
         // The part has 5 - 2 = 3 frames, so durations counted in frames become 3, while those
         // counted in sound samples keep the whole clip's 10 x 1920 = 19200. The counter makes
         // sure the loop met at least one of the latter.
         std::size_t samples = 0;
         for (auto at : u64_item_offsets(part, 0x0202, clip.index_start)) {
           const auto v = be_at(part, at, 8);
           EXPECT_TRUE(v == 3 || v == 10 * 1920) << v;
           samples += v == 10 * 1920;
         }
         EXPECT_GT(samples, 0u);
       }},
      {"no camera XML", [](fx::CameraOptions& o) { o.with_xml = false; }, intact, 2, 5, "",
       [](const std::string& part, const fx::CameraClip&) { EXPECT_EQ(part.find("<?xml"), std::string::npos); }},
      {"longer XML with room in the fill",
       [](fx::CameraOptions& o) {
         o.xml = growing_xml;
         o.metadata_slack = 200;
       },
       intact, 2, 5, "",
       [](const std::string& part, const fx::CameraClip&) {
         // The value is written frames first: the part's last frame, number 2, is frame 4 of the
         // source, so 00000010 becomes 04000010, 4 frames after 10 hours.
         EXPECT_NE(part.find("<LtcChange frameCount=\"2\" value=\"04000010\" status=\"end\"/>"), std::string::npos);
       }},
      {"longer XML, 25 bytes of fill",
       [](fx::CameraOptions& o) {
         o.xml = growing_xml;
         o.metadata_slack = 25;
       },
       intact, 2, 5, xml_error("not enough padding"), no_check},
      {"no fill after the XML", [](fx::CameraOptions& o) { o.metadata_slack = 0; }, intact, 2, 5,
       xml_error("no padding after the XML"), no_check},
      {"XML without its closing tag", [](fx::CameraOptions& o) { o.xml = "<?xml version=\"1.0\"?><NonRealTimeMeta>"; },
       intact, 2, 5, xml_error("unknown XML"), no_check},
      {"index area that fits the segments exactly", [](fx::CameraOptions& o) { o.index_slack = 0; }, intact, 0, 10,
       "New index does not fit", no_check},
      {"no Duration equals the clip's length", defaults,
       [](std::string& b, const fx::CameraClip& clip) {
         // Items with either tag can hold the clip's length of 10 frames. Changing the last of the
         // eight big-endian bytes turns 10 into 11, so none matches the length any more and the
         // cut can't tell which durations to rewrite.
         for (std::uint16_t tag : {std::uint16_t{0x0202}, std::uint16_t{0x3002}}) {
           for (auto at : u64_item_offsets(b, tag, clip.index_start)) {
             if (be_at(b, at, 8) == 10) b[at + 7] = 11;
           }
         }
       },
       2, 5, "The clip length was not found in the MXF header", no_check},
      {"metadata item without an MXF key", defaults,
       [](std::string& b, const fx::CameraClip& clip) { b[first_set(b, clip)] = 0x07; }, 2, 5,
       "Header metadata could not be read", no_check},
      {"metadata BER length of nine bytes", defaults,
       [](std::string& b, const fx::CameraClip& clip) { b[first_set(b, clip) + 16] = '\x89'; }, 2, 5,
       "Header metadata could not be read", no_check},
      {"metadata item running past the header metadata", defaults,
       [](std::string& b, const fx::CameraClip& clip) { b.replace(first_set(b, clip) + 16, 4, "\x83\xFF\xFF\xF0"); },
       2, 5, "Header metadata could not be read", no_check},
  };
  for (const auto& c : cases) run_case(c);
}

// The start timecode moves by the first frame counted at the nominal rate
// (RoundedTimecodeBase over the rounded index rate).
TEST(MxfCutEdges, StartTimecodeOffsets) {
  using R = fx::EditRateItem;
  // The offset is first x timecode base / rounded rate, rounded down. 11 x 25 / 50 = 5.5 gives 5,
  // and 201 x 30 / 60 = 100.5 gives 100. With no rate item 25 is taken, so 10 x 50 / 25 = 20. In
  // the case without a timecode base the offset equals the frame number.
  const Case cases[] = {
      start_offset_case("RTB 50 at 50", 50, 1, 50, true, R::eight_bytes, 10, 10),
      start_offset_case("RTB 25 at 50", 50, 1, 25, true, R::eight_bytes, 11, 5),
      start_offset_case("no RTB", 50, 1, 50, false, R::eight_bytes, 10, 10),
      start_offset_case("no IndexEditRate counts as 25", 50, 1, 50, true, R::absent, 10, 20),
      // The nominal rate, so a 29.97 part's header timecode is its first
      // frame's own (the exact rate would give 1019).
      start_offset_case("RTB 30 at 29.97 from frame 1020", 30000, 1001, 30, true, R::eight_bytes, 1020, 1020),
      start_offset_case("RTB 30 at 59.94 from frame 201", 60000, 1001, 30, true, R::eight_bytes, 201, 100),
  };
  for (const auto& c : cases) run_case(c);
}

TEST(MxfCutEdges, WholeClipKeepsEveryByteButIdentifiersAndIndex) {
  support::TempDir dir;
  const auto clip = fx::write_camera({}, dir / "clip.mxf");
  auto got = mxf::cut((dir / "clip.mxf").string(), (dir / "part.mxf").string(), 0, 1000, nullptr, nullptr, fixed_random);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 10u);
  const auto src = support::read_file(dir / "clip.mxf");
  const auto part = support::read_file(dir / "part.mxf");
  ASSERT_EQ(part.size(), src.size());
  EXPECT_EQ(part.substr(clip.essence_start), src.substr(clip.essence_start));
  EXPECT_NE(part.substr(clip.metadata_start, clip.index_start - clip.metadata_start),
            src.substr(clip.metadata_start, clip.index_start - clip.metadata_start));
  // The search covers the whole part, so the source's package identifier mustn't survive in
  // references to the package either.
  EXPECT_EQ(part.find(clip.material_package_uid.substr(16)), std::string::npos);
}

// The fill before the footer for a part whose frames end 5 bytes, 20 bytes
// and 0 bytes before a KAG boundary.
TEST(MxfCutEdges, GapToTheKag) {
  struct Case {
    std::uint64_t short_of_boundary;
    std::uint64_t gap;
  };
  // The footer has to start on a multiple of 512. A fill item needs at least 20 bytes, a 16-byte
  // key and a 4-byte length, so a gap of 20 can be filled as it is, while 5 and 19 need a further
  // 512: 517 and 531. On a boundary no fill is written.
  const Case cases[] = {{5, 517}, {20, 20}, {0, 0}, {19, 531}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.short_of_boundary);
    support::TempDir dir;
    fx::CameraOptions o;
    o.kag = 512;
    o.frames.resize(1);
    o.frames[0].package = fx::fill_item(100);
    // This first clip just shows where the frames start; with that, the single frame is sized to
    // end at the wanted place. The assertion on the frame offset below proves that the start
    // didn't move with the frame's size.
    const auto probe = fx::write_camera(o, dir / "probe.mxf");
    const std::uint64_t want_end = (probe.essence_start / 512 + 4) * 512 - c.short_of_boundary;
    o.frames[0].package = fx::fill_item(want_end - probe.essence_start);
    const auto clip = fx::write_camera(o, dir / "clip.mxf");
    ASSERT_EQ(clip.frame_offsets[1], want_end);
    ASSERT_TRUE(mxf::cut((dir / "clip.mxf").string(), (dir / "part.mxf").string(), 0, 1, nullptr, nullptr, fixed_random));
    auto file = files::open_for_reading((dir / "part.mxf").string());
    auto layout = mxf::parse_layout(file->fd);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->footer_offset - want_end, c.gap);
  }
}

// A folder on /dev/shm (a tmpfs of its own), removed at the end.
struct ShmDir {
  ShmDir() {
    // mkdtemp writes the chosen name over the Xs, so it needs a writable array. When it fails,
    // `path` stays empty: the test then skips, and the destructor removes nothing.
    char name[] = "/dev/shm/kelvane-cut-XXXXXX";
    if (::mkdtemp(name)) path = name;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

// The errno of the kernel's copy between two files, 0 when it copied.
int kernel_copy_error(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  loff_t at = 0;
  // errno is read before the close calls and the removal, which could change it. The source must
  // hold at least one byte, since only a copy of exactly 1 counts as success. `to` is scratch: it
  // is truncated above and removed below.
  const int err = ::copy_file_range(in, &at, out, nullptr, 1, 0) == 1 ? 0 : errno;
  ::close(in);
  ::close(out);
  fs::remove(to);
  return err;
}

// A clip from a card (exFAT) cut into a parts folder on another file
// system: the kernel refuses the in-kernel copy there (EXDEV), and the
// frames are read and written in 8 MiB chunks. Here /dev/shm stands for the
// card. The part must be the very file the in-kernel copy writes.
TEST(MxfCutEdges, AcrossFileSystemsTheFramesAreReadAndWritten) {
  ShmDir card;
  if (card.path.empty()) GTEST_SKIP() << "no folder can be made on /dev/shm";
  support::TempDir disk;
  fx::CameraOptions o;
  // Frames of distinct bytes, 21 MiB in all, so that a chunk put at the
  // wrong place shows.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 10; ++i) {
    fx::CameraFrame f;
    // Each frame is 4099 bytes longer than the one before, so frame ends don't line up with the
    // ends of the 8 MiB chunks.
    f.picture = std::string(2 * 1024 * 1024 + 4099 * i, '\0');
    for (auto& c : *f.picture) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    o.frames.push_back(std::move(f));
  }
  const auto clip = fx::write_camera(o, card.path / "C0001.MXF");
  fx::write_camera(o, disk / "C0001.MXF");
  const auto source = support::read_file(card.path / "C0001.MXF");
  ASSERT_EQ(support::read_file(disk / "C0001.MXF"), source);

  // A copy that works means one shared file system and nothing to test, EXDEV is the case wanted,
  // and another error fails the test. The copy on one disk must work too, or the second cut
  // couldn't show the in-kernel route.
  const int across = kernel_copy_error(card.path / "C0001.MXF", disk / "probe");
  if (across == 0) GTEST_SKIP() << "the temporary folder shares a file system with /dev/shm";
  ASSERT_EQ(across, EXDEV) << std::strerror(across);
  ASSERT_EQ(kernel_copy_error(disk / "C0001.MXF", disk / "probe"), 0) << "the in-kernel copy fails on one disk";

  // Frames 1 to 8: neither end of the essence.
  const std::uint64_t first = 1, end = 9;
  std::vector<double> progress;
  auto fallback = mxf::cut((card.path / "C0001.MXF").string(), (disk / "fallback.mxf").string(), first, end,
                           [&](double f) { progress.push_back(f); }, nullptr, fixed_random);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, end - first);
  auto kernel = mxf::cut((disk / "C0001.MXF").string(), (disk / "kernel.mxf").string(), first, end, nullptr,
                         nullptr, fixed_random);
  ASSERT_TRUE(kernel) << kernel.error();

  const auto part = support::read_file(disk / "fallback.mxf");
  // Compared as a bool, since EXPECT_EQ would print megabytes of bytes on a mismatch.
  EXPECT_TRUE(part == support::read_file(disk / "kernel.mxf")) << "the two routes wrote different parts";
  const std::uint64_t frames = clip.frame_offsets[end] - clip.frame_offsets[first];
  ASSERT_GE(part.size(), clip.essence_start + frames);
  EXPECT_TRUE(part.compare(clip.essence_start, frames, source, clip.frame_offsets[first], frames) == 0)
      << "the frames are not the source's";
  // The read and write route reports after every 8 MiB chunk.
  const std::uint64_t chunk = 8 * 1024 * 1024;
  std::vector<double> want;
  // Eight frames of a little over 2 MiB give 16 MiB and a rest, so three reports: after 8 MiB,
  // after 16 MiB and at the end, which is exactly 1.0. The doubles are compared exactly, so the
  // formula subtracts what is left from 1; done / frames might differ in the last bit.
  for (std::uint64_t done = std::min(chunk, frames);; done = std::min(done + chunk, frames)) {
    want.push_back(1.0 - static_cast<double>(frames - done) / static_cast<double>(frames));
    if (done == frames) break;
  }
  EXPECT_GE(want.size(), 3u);
  EXPECT_EQ(progress, want);
}

TEST(MxfCutEdges, NewIdentifiersDiffer) {
  const auto a = mxf::random_bytes();
  const auto b = mxf::random_bytes();
  EXPECT_NE(a, b);
  EXPECT_NE(a, mxf::RandomBytes{});
}

TEST(MxfCutEdges, CancelAtOnce) {
  support::TempDir dir;
  const auto clip = fx::write_camera({}, dir / "clip.mxf");
  int asked = 0;
  // The cancel function says yes at its first call and mustn't be asked again. By then the part
  // may hold the areas ahead of the frames but no frame, hence the size limit below.
  auto got = mxf::cut((dir / "clip.mxf").string(), (dir / "part.mxf").string(), 0, 10, nullptr, [&] {
    ++asked;
    return true;
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Cancelled");
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(fs::exists(dir / "part.mxf")) << "the caller removes the partial file";
  EXPECT_LE(fs::file_size(dir / "part.mxf"), clip.essence_start);
}

TEST(MxfCutEdges, Destination) {
  struct Case {
    const char* name;
    std::function<fs::path(const support::TempDir&)> prepare;
    std::string error;
  };
  // The link points at a file that doesn't exist, so a cut that followed it would create
  // target.mxf; the loop checks that it doesn't appear. Giving the source as destination must fail
  // before the file is emptied, which is why the source's bytes are compared afterwards.
  const Case cases[] = {
      {"missing: created", [](const support::TempDir& d) { return d / "new.mxf"; }, ""},
      {"reserved empty file",
       [](const support::TempDir& d) {
         support::write_file(d / "reserved.mxf", "");
         return d / "reserved.mxf";
       },
       ""},
      {"file with bytes: emptied first",
       [](const support::TempDir& d) {
         support::write_file(d / "old.mxf", std::string(1 << 20, 'x'));
         return d / "old.mxf";
       },
       ""},
      {"a symbolic link",
       [](const support::TempDir& d) {
         fs::create_symlink(d / "target.mxf", d / "link.mxf");
         return d / "link.mxf";
       },
       "Could not create the file: Too many levels of symbolic links"},
      {"the source itself", [](const support::TempDir& d) { return d / "clip.mxf"; }, "Could not create the file: File exists"},
      {"a folder", [](const support::TempDir& d) { return d.path; }, "Could not create the file: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    fx::write_camera({}, dir / "clip.mxf");
    const auto source = support::read_file(dir / "clip.mxf");
    const auto dst = c.prepare(dir);
    auto got = mxf::cut((dir / "clip.mxf").string(), dst.string(), 2, 5, nullptr, nullptr, fixed_random);
    EXPECT_EQ(support::read_file(dir / "clip.mxf"), source);
    EXPECT_FALSE(fs::exists(dir / "target.mxf"));
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*mxf::supported(dst.string()), 3u);
  }
}

// Every byte of a small clip's structures set to 0xFF and to 0x80 in turn:
// whatever the answer, nothing crashes and nothing reserves memory from a
// damaged size (the sanitizer build runs this too).
TEST(MxfCutEdges, DamagedClipsNeverCrash) {
  support::TempDir dir;
  fx::CameraOptions o;
  // Four frames at two entries a segment give two index segments, so the step from one to the next
  // is damaged as well.
  o.frame_count = 4;
  o.entries_per_segment = 2;
  o.metadata_slack = 64;  // little fill: its zeros are not worth damaging one by one
  o.index_slack = 64;
  const auto clip = fx::write_camera(o, dir / "clip.mxf");
  const auto good = support::read_file(dir / "clip.mxf");
  const auto src = (dir / "clip.mxf").string();
  const auto dst = (dir / "part.mxf").string();
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < clip.essence_start; ++at) offsets.push_back(at);
  for (std::size_t at = clip.footer_offset; at < good.size(); ++at) offsets.push_back(at);
  const int fd = ::open(src.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::size_t refused = 0, cut = 0;
  for (std::size_t at : offsets) {
    for (char value : {'\xFF', '\x80'}) {
      ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
      // Either answer will do; what counts is that the call returns. One byte is wrong at a time,
      // as the loop puts the good one back before moving on.
      auto frames = mxf::supported(src);
      refused += !frames;
      // A cut syncs its file to disk: a sample of them keeps this quick.
      if (frames && at % 97 == 0) {
        auto got = mxf::cut(src, dst, 1, 3, nullptr, nullptr, fixed_random);
        cut += got.has_value();
      }
    }
    ASSERT_EQ(::pwrite(fd, &good[at], 1, static_cast<off_t>(at)), 1);
  }
  ::close(fd);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(cut, 0u);
  EXPECT_EQ(support::read_file(dir / "clip.mxf"), good);
}

}  // namespace
