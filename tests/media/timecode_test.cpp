// The timecode text, counter and packet rules, and the tag source.
#include "media/timecode.h"

#include "fixtures/mov_boxes.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A counter is a running frame count; the text numbers it by hour, minute, second and frame. With
// drop set, frame numbers are skipped at the start of each minute except every tenth, so no frame
// is lost, only labels. Negative counters and a rate of 0 give zeros, and the text starts again
// after 24 hours.
TEST(MediaTimecode, FormatTc) {
  struct Case {
    std::int64_t counter;
    std::uint32_t rate;
    bool drop;
    const char* want;
  };
  // At 30, two labels go per minute: 1799 is 00:00:59;29 and 1800 is 00:01:00;02. Ten minutes hold
  // 18000 - 9 * 2 = 17982 frames, an hour 6 * 17982 = 107892. At 60, four labels go, so ten
  // minutes hold 36000 - 36 = 35964. The largest counter would overflow if the skipped labels were
  // added before whole days are taken off.
  const Case cases[] = {
      {-5, 25, false, "00:00:00:00"},
      {0, 0, false, "00:00:00:00"},
      {90000, 25, false, "01:00:00:00"},
      {1799, 30, true, "00:00:59;29"},
      {1800, 30, true, "00:01:00;02"},
      {17982, 30, true, "00:10:00;00"},
      {17981, 30, true, "00:09:59;29"},
      {107892, 30, true, "01:00:00;00"},
      {3599, 60, true, "00:00:59;59"},
      {3600, 60, true, "00:01:00;04"},
      {35964, 60, true, "00:10:00;00"},
      {25, 25, true, "00:00:01;00"},  // ";" at any rate, nothing skipped
      {24 * 3600 * 25, 25, false, "00:00:00:00"},
      {119, 120, false, "00:00:00:119"},
      {std::numeric_limits<std::int64_t>::max(), 30, true, "22:22:15;29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(media::format_tc(c.counter, c.rate, c.drop), c.want);
  }
}

TEST(MediaTimecode, ParseTcString) {
  // An empty counter means the text must be refused; drop is then not compared.
  struct Case {
    const char* text;
    std::uint32_t rate;
    std::optional<std::int64_t> counter;
    bool drop;
  };
  // Drop text takes the skipped labels off again: 01:00:00;00 at 30 is 108000 - 54 * 2 = 107892.
  // At 25 nothing is taken off, though ";" or "." before the frames still sets the flag. Fields
  // may carry signs: +01:-1 is 59 minutes, 3540 * 25 = 88500. Exactly four numeric fields are
  // needed.
  const Case cases[] = {
      {"01:00:00:00", 25, 90000, false},
      {"01:00:00;00", 30, 107892, true},
      {" 01 : 00 : 00 : 00 ", 25, 90000, false},
      {"10.00.00.00", 25, 900000, true},  // the flag without adjustment
      {"00:01:00;02", 30, 1800, true},
      {"00:10:00;00", 60, 35964, true},
      {"+01:-1:00:00", 25, 88500, false},
      {"01:00:00", 25, std::nullopt, false},
      {"01:00:00:", 25, std::nullopt, false},
      {"01:00:00:xx", 25, std::nullopt, false},
      {"01:00:00:00:00", 25, std::nullopt, false},
      {"", 25, std::nullopt, false},
      {"99999999999999999:00:00:00", 25, std::nullopt, false},  // overflows, no wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = media::parse_tc_string(c.text, c.rate);
    // ASSERT leaves the test here, so neither side is dereferenced below unless both hold a value.
    ASSERT_EQ(got.has_value(), c.counter.has_value());
    if (!got) continue;
    EXPECT_EQ(got->counter, *c.counter);
    EXPECT_EQ(got->drop, c.drop);
  }
  // Text and counter agree both ways across the drop-frame minutes.
  for (std::int64_t n : {0, 1799, 1800, 17981, 17982, 17983, 53946, 2589407}) {
    // The values sit on both sides of each jump in the labels. 17981 gives 00:09:59;29, which
    // reads back as 17999 - 9 * 2 = 17981. 2589407 is the last frame of a day, 24 * 107892 - 1;
    // one more would wrap to 0 and not come back.
    const auto text = media::format_tc(n, 30, true);
    EXPECT_EQ(media::parse_tc_string(text, 30)->counter, n) << text;
  }
}

// Rounding goes down, except that a value a hair below a whole number counts as that number.
// 99.9995 gives 100, while 99.998 is too far off and gives 99. Down means towards minus infinity,
// so -0.5 gives -1. Not-a-number gives 0, and values too large stop at the largest counter.
TEST(MediaTimecode, CounterRounding) {
  struct Case {
    double x;
    std::int64_t want;
  };
  const Case cases[] = {
      {99.9995, 100}, {99.998, 99}, {-0.5, -1}, {100.0004, 100}, {2.5, 2}, {-2.9995, -3},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(media::counter_rounding(c.x), c.want);
  }
}

TEST(MediaTimecode, LinearCounter) {
  media::Timecode tc;
  tc.start_counter = 90000;
  tc.counter_rate = 25;
  // The path does not exist, which shows that a record without a timecode track is counted from
  // its own fields alone.
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 1.0), 90025);
  // 0.0399999 * 25 is 0.9999975. Plain rounding down would stay on frame 90000; the tolerance of
  // counter_rounding makes it 90001.
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 0.0399999), 90001);
  tc.counter_rate = 30000.0 / 1001.0;
  // The offset does not enter the linear count: 1.001 * 30000/1001 is 30, hence 90030. Taking half
  // a second off first would give about 15.
  tc.start_offset = 0.5;
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 1.001), 90030);
  tc.counter_rate = 0;  // no video: every time is the start
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 1000), 90000);
  // A timecode-track record whose packet cannot be read counts linearly.
  tc.tmcd_description = mov::TmcdInfo{0, 25, 1, 25};
  tc.tmcd_stream = 9;
  // The rate is still 0 from above, so the linear fallback gives the start again, whatever the
  // time.
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 1000), 90000);
  // The product is far beyond 64 bits, so the result must stop at the largest counter, also when
  // the start of 90000 is added.
  tc.counter_rate = 1e300;
  EXPECT_EQ(media::counter_at("/nonexistent", tc, 1), std::numeric_limits<std::int64_t>::max());
}

// Each line of the output is a packet time and its byte position. The packet at or before the
// target is taken, since it is the one in force at that time; if all lie later, the first one
// serves.
TEST(MediaTimecode, PickPacket) {
  struct Case {
    const char* name;
    std::string output;
    double t;
    std::optional<std::uint64_t> pos;
  };
  const Case cases[] = {
      {"at or before the target", "9.960000,100\n10.000000,200\n", 10.0, 200},
      {"only after the target: the first", "10.5,300\n11.0,400\n", 10.0, 300},
      {"empty lines after side data", "0.000000,48\n\n0.040000,96\n\n", 0.04, 96},
      {"crlf and blanks", " 0.0 , +48 \r\n", 0, 48},
      {"unknown position", "0.000000,N/A\n", 0, std::nullopt},
      {"no comma", "0.000000\n", 0, std::nullopt},
      {"lone sign", "0.0,+\n", 0, std::nullopt},
      {"overflow", "0.0,18446744073709551616\n", 0, std::nullopt},
      {"third field ignored", "0.0,48,x\n", 0, 48},
      {"nothing", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = media::pick_packet(c.output, c.t);
    ASSERT_EQ(got.has_value(), c.pos.has_value());
    if (got) {
      EXPECT_EQ(got->pos, *c.pos);
    }
  }
}

TEST(MediaTimecode, ReadBeU32) {
  support::TempDir dir;
  const auto path = (dir / "f").string();
  // The length is passed because the first byte is zero; without it the string would end there and
  // the file would be empty.
  support::write_file(path, std::string("\x00\x01\x5F\x90\xAB", 5));
  EXPECT_EQ(media::read_be_u32(path, 0), 90000u);
  // The first four bytes are 0x00015F90, which is 90000. Offset 1 is the last that has four bytes
  // in this five-byte file; offset 2 leaves three and gives nothing.
  EXPECT_EQ(media::read_be_u32(path, 1), 0x015F90ABu);
  EXPECT_EQ(media::read_be_u32(path, 2), std::nullopt);
  // Adding 4 to this offset wraps round to 3, which would look like a place inside the file.
  EXPECT_EQ(media::read_be_u32(path, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  EXPECT_EQ(media::read_be_u32((dir / "missing").string(), 0), std::nullopt);
}

TEST(MediaTimecode, TagSource) {
  struct Case {
    const char* name;
    std::string streams;
    std::string format_tags;
    double fps;
    std::optional<std::int64_t> start_counter;
    std::uint32_t num_frames;
    double counter_rate;
    bool drop;
    const char* start;
  };
  // The exact rate is kept as counter_rate, while num_frames, the labels per second, is the
  // rounded 30.
  const double ntsc = 30000.0 / 1001.0;
  // Streams are searched before the format tags, and a timecode that is not text, such as the
  // number 5, is passed over. Without a usable frame rate num_frames is 1, so 00:00:10:00 becomes
  // counter 10, and the given rate, 0 or not-a-number, is stored as it came.
  const Case cases[] = {
      {"stream tag at 29.97", R"([{"tags":{"timecode":"01:00:00;00"}}])", "null", ntsc, 107892, 30, ntsc, true,
       "01:00:00;00"},
      {"first stream text tag wins over format", R"([{"tags":{"timecode":5}},{"tags":{"timecode":"00:00:01:00"}}])",
       R"({"timecode":"02:00:00:00"})", 25, 25, 25, 25, false, "00:00:01:00"},
      {"format tag", R"([{"codec_type":"audio"}])", R"({"timecode":"00:00:10:00"})", 25, 250, 25, 25, false,
       "00:00:10:00"},
      {"no video: one count per second", "[]", R"({"timecode":"00:00:10:00"})", 0, 10, 1, 0, false, "00:00:10:00"},
      {"not-a-number rate", "[]", R"({"timecode":"00:00:10:00"})", std::nan(""), 10, 1, std::nan(""), false,
       "00:00:10:00"},
      {"unparsable tag: no timecode", R"([{"tags":{"timecode":"01:00:00"}}])", "null", 25, std::nullopt, 0, 0, false,
       ""},
      {"no tag", R"([{"tags":{}}])", "{}", 25, std::nullopt, 0, 0, false, ""},
  };
  support::TempDir dir;
  const auto path = (dir / "plain.bin").string();
  // The file holds neither XML nor a timecode track, so only the tags can supply the start.
  support::write_file(path, "no xml here");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tc = media::timecode_info(path, json::Value::parse(c.streams), json::Value::parse(c.format_tags), c.fps);
    ASSERT_EQ(tc.has_value(), c.start_counter.has_value());
    if (!tc) continue;
    EXPECT_EQ(tc->start_counter, *c.start_counter);
    EXPECT_EQ(tc->num_frames, c.num_frames);
    // Not-a-number is unequal even to itself, so it needs a check of its own.
    if (std::isnan(c.counter_rate))
      EXPECT_TRUE(std::isnan(tc->counter_rate));
    else
      EXPECT_DOUBLE_EQ(tc->counter_rate, c.counter_rate);
    EXPECT_EQ(tc->drop_frame, c.drop);
    EXPECT_EQ(tc->start_offset, 0.0);
    EXPECT_EQ(tc->start, c.start);
    EXPECT_EQ(tc->source, "File tag");
    // With no track recorded there is no packet to look up, and counter_at counts linearly from
    // the start.
    EXPECT_FALSE(tc->tmcd_stream);
  }
}

// A timecode track's start is its sample's own counter. Its frames field
// sets the counts per timecode second, but one written rounded down for a
// rate that isn't whole (29 at 30000/1001, as action cameras write it)
// counts every frame and splits its seconds at the rounded rate, as the
// camera's clock and ffmpeg read it.
TEST(MediaTimecode, TrackSource) {
  struct Case {
    const char* name;
    std::uint32_t timescale, frame_duration;
    std::uint8_t frames;
    std::uint32_t want_frames;
    double want_rate;
    const char* start;
  };
  // 2100244 at 30 labels is 70008 seconds and 4 frames, 19:26:48:04. At 24 it is 87510 seconds,
  // more than a day, so the text wraps to 00:18:30:04 while start_counter keeps the full value. At
  // a true 29 it is 72422 seconds and 6 frames.
  const Case cases[] = {
      {"29.97 counting 30", 30000, 1001, 30, 30, 30000.0 / 1001, "19:26:48:04"},
      {"29.97 written as 29", 30000, 1001, 29, 30, 30000.0 / 1001, "19:26:48:04"},
      {"59.94 written as 59", 60000, 1001, 59, 60, 60000.0 / 1001, "09:43:24:04"},
      {"23.976 counting 24", 24000, 1001, 24, 24, 24000.0 / 1001, "00:18:30:04"},
      {"a whole rate of 29 stays", 29, 1, 29, 29, 29, "20:07:02:06"},
  };
  support::TempDir dir;
  const auto path = (dir / "tc.mov").string();
  const auto streams =
      json::Value::parse(R"([{"codec_type":"data","codec_tag_string":"tmcd","nb_frames":"1","start_time":"0.000000"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TimecodeMovie m;
    m.counter = 2100244;
    m.tc_timescale = c.timescale;
    m.frame_duration = c.frame_duration;
    m.frames = c.frames;
    support::write_file(path, fx::timecode_movie(m));
    // The last argument, 30, is the video's rate. The 24 and 29 cases show that the track's own
    // timing decides instead.
    const auto tc = media::timecode_info(path, streams, json::Value(), 30);
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->start_counter, 2100244);
    EXPECT_EQ(tc->num_frames, c.want_frames);
    EXPECT_NEAR(tc->counter_rate, c.want_rate, 1e-9);
    EXPECT_EQ(tc->start, c.start);
    EXPECT_EQ(tc->source, "Timecode track");
  }
}

}  // namespace
