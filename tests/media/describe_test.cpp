// The ffprobe description -> ClipInfo rules, on canned descriptions.
#include "media/probe.h"

#include <gtest/gtest.h>

namespace {

// Parses the text and runs the rules on it. No clip is opened here, so the default path need not
// exist.
media::Described describe_json(const std::string& description, const std::string& path = "/clips/a.mov") {
  return media::describe(path, json::Value::parse(description));
}

// The only canned stream with has_b_frames, so a true flag in a result shows that this stream was
// the one chosen.
constexpr const char* h264 = R"({"codec_type":"video","codec_name":"h264","codec_long_name":"H.264",
  "width":320,"height":240,"r_frame_rate":"25/1","avg_frame_rate":"25/1","has_b_frames":2,
  "disposition":{"attached_pic":0}})";
// Cover art is a video stream to ffprobe too; only the attached_pic flag tells it from the picture
// of the clip.
constexpr const char* cover = R"({"codec_type":"video","codec_name":"mjpeg","width":600,"height":600,
  "r_frame_rate":"90000/1","disposition":{"attached_pic":1}})";
constexpr const char* aac = R"({"codec_type":"audio","codec_name":"aac","codec_long_name":"AAC",
  "channels":2,"sample_rate":"48000"})";

// Joins the streams into one description in the order given, which fixes the index each gets. An
// empty list gives an empty array.
std::string streams(std::initializer_list<const char*> list) {
  std::string s = R"({"format":{},"streams":[)";
  bool first = true;
  for (const char* one : list) {
    if (!first) s += ",";
    first = false;
    s += one;
  }
  return s + "]}";
}

TEST(MediaDescribe, VideoStreamChoice) {
  struct Case {
    const char* name;
    std::string description;
    std::optional<std::size_t> video_stream;
    const char* codec_name;
    std::size_t audio;
    bool b_frames;
  };
  // video_stream is the index among all streams, not among the video ones: with the cover at 0,
  // the H.264 stream is 1. In the last case 1.0 is not the integer 1, so the PNG counts as a real
  // picture and, coming first, wins over the H.264 stream; has_b_frames is then false because the
  // PNG does not carry it.
  const Case cases[] = {
      {"cover art before the video", streams({cover, h264, aac}), 1, "h264", 1, true},
      {"attached picture only", streams({cover, aac}), std::nullopt, nullptr, 1, false},
      {"sound only", streams({aac, aac}), std::nullopt, nullptr, 2, false},
      {"video only", streams({h264}), 0, "h264", 0, true},
      {"attached_pic written as a float is no flag",
       streams({R"({"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1.0}})", h264}), 0, "png", 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = describe_json(c.description);
    EXPECT_EQ(d.video_stream, c.video_stream);
    EXPECT_EQ(d.clip.audio.size(), c.audio);
    EXPECT_EQ(d.clip.has_b_frames, c.b_frames);
    // A picture stream is listed nowhere.
    EXPECT_TRUE(d.clip.other_streams.empty());
    // A null codec_name marks the cases without a picture. These must give exactly one warning and
    // leave the keyframe fields unset.
    if (c.codec_name) {
      ASSERT_TRUE(d.clip.video);
      EXPECT_EQ(d.clip.video->codec_name, c.codec_name);
      EXPECT_TRUE(d.clip.warnings.empty());
    } else {
      EXPECT_FALSE(d.clip.video);
      EXPECT_EQ(d.clip.warnings, std::vector<std::string>{"No video track found."});
      EXPECT_FALSE(d.clip.keyframe_interval);
      EXPECT_FALSE(d.clip.all_intra);
    }
  }
}

TEST(MediaDescribe, OtherStreamLabels) {
  // Each stream tries another step of the label rules. A codec name comes before the tag, as
  // mov_text does before tx3g, but the tag tmcd beats bin_data. An empty name falls back to the
  // tag. A missing or non-text type reads as "data", and a name that is not text leaves the
  // parentheses empty.
  const auto d = describe_json(streams({
      R"({"codec_type":"subtitle","codec_name":"mov_text","codec_tag_string":"tx3g"})",
      R"({"codec_type":"data","codec_tag_string":"rtmd"})",
      R"({"codec_type":"data","codec_tag_string":"tmcd","codec_name":"bin_data"})",
      R"({"codec_type":"data","codec_name":"bin_data"})",
      R"({"codec_type":"data","codec_name":"smpte_436m_anc"})",
      R"({"codec_name":"","codec_tag_string":"[0][0][0][0]"})",
      R"({"codec_type":"attachment","codec_name":7})",
      R"({"codec_type":5})",
      h264,
  }));
  EXPECT_EQ(d.clip.other_streams,
            (std::vector<std::string>{"subtitle (mov_text)", "data (rtmd)", "Timecode track", "Camera data",
                                      "Ancillary data (SMPTE 436M)", "data ([0][0][0][0])", "attachment ()", "data ()"}));
  // The video comes ninth, and the streams listed before it count towards its index.
  EXPECT_EQ(d.video_stream, 8u);
}

TEST(MediaDescribe, AudioFields) {
  struct Case {
    const char* name;
    const char* stream;
    std::optional<std::uint64_t> bits;
    std::uint64_t channels, sample_rate;
    const char* codec;
  };
  // bits_per_raw_sample is read from text and, when it parses, wins even as 0: "0" beside 16 gives
  // 0. Otherwise bits_per_sample counts, but only as a nonzero JSON integer, so "x" beside 0 gives
  // nothing, and so does the text "16". Channels have to be a JSON integer as well, and -1 or "2"
  // becomes 0. A sample rate may have a plus sign but no unit. The codec is "?" only when no name
  // is there; an empty long name stays empty.
  const Case cases[] = {
      {"raw sample bits win", R"({"codec_type":"audio","codec_name":"pcm_s24le","sample_rate":"48000",
         "bits_per_raw_sample":"24","bits_per_sample":0,"channels":2})", 24, 2, 48000, "pcm_s24le"},
      {"bits per sample", R"({"codec_type":"audio","codec_name":"pcm_s16le","bits_per_sample":16,"sample_rate":"+44100"})",
       16, 0, 44100, "pcm_s16le"},
      {"both zero", R"({"codec_type":"audio","bits_per_raw_sample":"x","bits_per_sample":0,"sample_rate":"48 kHz"})",
       std::nullopt, 0, 0, "?"},
      {"raw zero counts", R"({"codec_type":"audio","codec_long_name":"","bits_per_raw_sample":"0","bits_per_sample":16,"channels":-1})",
       0, 0, 0, ""},
      {"bits as text are not a JSON integer", R"({"codec_type":"audio","bits_per_sample":"16","channels":"2"})",
       std::nullopt, 0, 0, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = describe_json(streams({c.stream}));
    ASSERT_EQ(d.clip.audio.size(), 1u);
    const auto& a = d.clip.audio[0];
    EXPECT_EQ(a.bits, c.bits);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.sample_rate, c.sample_rate);
    EXPECT_EQ(a.codec, c.codec);
  }
}

TEST(MediaDescribe, OperationalPatterns) {
  struct Case {
    const char* ul;
    std::optional<std::string> want;
  };
  // The third group has to be 0d010201. In the fourth, the first two digits give the number and
  // the next two the letter, 01 to 03 for a to c: 02030000 is OP2c. 10 means OP-Atom whatever
  // follows, but the group must have its full eight digits. Numbers 00 and 11, letter 04 and a
  // fifth group give nothing. The second group may differ, as it does in the OP-Atom case.
  const Case cases[] = {
      {"060e2b34.04010101.0d010201.01010900", "OP1a"},
      {"060e2b34.04010101.0d010201.01020900", "OP1b"},
      {"060e2b34.04010101.0d010201.02030000", "OP2c"},
      {"060e2b34.04010101.0d010201.03010000", "OP3a"},
      {"060e2b34.04010101.0d010201.09020000", "OP9b"},
      {"060e2b34.04010102.0d010201.10030000", "OP-Atom"},
      {"060e2b34.04010102.0d010201.10", std::nullopt},  // fourth group too short,
      {"060e2b34.04010101.0d010202.01010900", std::nullopt},  // another family
      {"060e2b34.04010101.0d010201.00010000", std::nullopt},
      {"060e2b34.04010101.0d010201.11010000", std::nullopt},
      {"060e2b34.04010101.0d010201.01040000", std::nullopt},
      {"060e2b34.04010101.0d010201.010", std::nullopt},
      {"060e2b34.04010101.0d010201", std::nullopt},
      {"060e2b34.04010101.0d010201.01010900.00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ul);
    EXPECT_EQ(media::operational_pattern(c.ul), c.want);
  }
  // The same lookup by way of a whole description, where the label is a tag of the format. Having
  // no streams does not get in its way.
  const auto d = describe_json(
      R"({"format":{"tags":{"operational_pattern_ul":"060e2b34.04010101.0d010201.01010900"}}})");
  EXPECT_EQ(d.clip.operational_pattern, "OP1a");
}

TEST(MediaDescribe, FormatFieldsReadOnlyTheirOwnTypes) {
  struct Case {
    const char* name;
    const char* format;
    double duration;
    std::uint64_t size;
    std::optional<std::uint64_t> bit_rate;
    const char* container;
    const char* format_name;
    std::optional<std::string> created;
  };
  // Duration, size and bit rate count only as text, so the number 1234 as a size gives 0. What
  // cannot be read becomes 0 for the size but nothing for the bit rate, which keeps "unknown"
  // apart from zero. Signs differ by field: "-1.5e1" is a duration of -15, while a size of "-4" is
  // refused. 18446744073709551615 is the largest value that fits in 64 bits; one more overflows
  // and gives 0.
  const Case cases[] = {
      {"all present",
       R"({"duration":"2.000000","size":"1234","bit_rate":"+4935","format_long_name":"QuickTime / MOV",
          "format_name":"mov,mp4","tags":{"creation_time":"2024-05-01T10:20:30.000000Z"}})",
       2.0, 1234, 4935, "QuickTime / MOV", "mov,mp4", "2024-05-01T10:20:30.000000Z"},
      {"N/A and numbers where texts belong", R"({"duration":"N/A","size":1234,"bit_rate":"12x","format_name":5})", 0.0,
       0, std::nullopt, "?", "", std::nullopt},
      {"exponent and sign", R"({"duration":"-1.5e1","size":"-4","bit_rate":"","tags":[]})", -15.0, 0, std::nullopt,
       "?", "", std::nullopt},
      {"18446744073709551616 overflows", R"({"size":"18446744073709551616","bit_rate":"18446744073709551615"})", 0.0,
       0, 18446744073709551615u, "?", "", std::nullopt},
      {"format not an object", "[]", 0.0, 0, std::nullopt, "?", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The format is pasted in as raw JSON, which lets a case put an array where an object belongs.
    const auto d = describe_json(std::string(R"({"format":)") + c.format + "}");
    EXPECT_EQ(d.clip.duration, c.duration);
    EXPECT_EQ(d.clip.size, c.size);
    EXPECT_EQ(d.clip.bit_rate, c.bit_rate);
    EXPECT_EQ(d.clip.container, c.container);
    EXPECT_EQ(d.clip.format_name, c.format_name);
    EXPECT_EQ(d.clip.created, c.created);
  }
}

TEST(MediaDescribe, EmptyDescriptionGivesDefaults) {
  const auto d = describe_json("{}", "clip");
  // Compares the dumped text, so the names, the order of the keys and the choice between null,
  // zero and empty are all fixed here. A change to any of them has to be made in this string too.
  EXPECT_EQ(json::dump(media::to_json(d.clip)),
            R"({"path":"clip","name":"clip","folder":"","extension":"","size":0,"container":"?","formatName":"",)"
            R"("operationalPattern":null,"duration":0.0,"bitRate":null,"created":null,"video":null,"audio":[],)"
            R"("otherStreams":[],"timecode":null,"camera":{"make":null,"model":null,"gamma":null,"gamut":null,)"
            R"("iso":null,"whiteBalance":null,"codec":null,"source":null},"keyframeInterval":null,)"
            R"("allIntra":false,"hasBFrames":false,"warnings":["No video track found."]})");
}

TEST(MediaDescribe, PathFields) {
  struct Case {
    std::string path;
    const char *name, *folder, *extension;
  };
  // A leading dot starts a name, not an extension, and only the last dot counts: x.tar.gz gives
  // gz. A slash at the end is ignored, so "trailing" is still the name. "/" has neither name nor
  // folder, while "/top.mov" lies in "/". For "/a/.." the name is empty and the folder is /a.
  // Bytes that are not UTF-8 become U+FFFD, EF BF BD in UTF-8, so that the fields can be written
  // as JSON.
  const Case cases[] = {
      {"clip.MXF", "clip.MXF", "", "MXF"},
      {"/card/XDROOT/Clip/C0001.MXF", "C0001.MXF", "/card/XDROOT/Clip", "MXF"},
      {"/a/b/.hidden", ".hidden", "/a/b", ""},
      {"/a/b/noext", "noext", "/a/b", ""},
      {"/a/b/x.tar.gz", "x.tar.gz", "/a/b", "gz"},
      {"/a/b/trailing/", "trailing", "/a/b", ""},
      {"/top.mov", "top.mov", "/", "mov"},
      {"/", "", "", ""},
      {"/a/..", "", "/a", ""},
      {"/bad\xff/cl\xfe.mov", "cl\xEF\xBF\xBD.mov", "/bad\xEF\xBF\xBD", "mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto d = describe_json("{}", c.path);
    EXPECT_EQ(d.clip.name, c.name);
    EXPECT_EQ(d.clip.folder, c.folder);
    EXPECT_EQ(d.clip.extension, c.extension);
  }
}

TEST(MediaDescribe, DescriptionThatIsNotJson) {
  struct Case {
    const char* output;
    bool ok;
  };
  // Blanks and line breaks after the value are fine, but a second value is not. Empty output and a
  // value cut short fail as well.
  const Case cases[] = {{"{}\n  \n", true}, {"", false}, {"{} {}", false}, {"{\"format\":", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto got = media::read_description(c.output);
    EXPECT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      // Only the fixed start is compared, because the position and the reason after it differ from
      // case to case.
      EXPECT_TRUE(got.error().starts_with("Could not read file info: parse error at line ")) << got.error();
    }
  }
}

}  // namespace
