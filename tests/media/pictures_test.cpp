// The picture grab and the picture commands through fake ffmpeg and nice
// programs that record how they were run.
#include "media/picture.h"
#include "media/picture_cache.h"
#include "media/pictures.h"

#include "media/picture_tools.h"
#include "support/support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = support::fs;
using namespace picture_tools;
using Strings = std::vector<std::string>;

// Relative clip names are expected to come out below the working directory, which depends on where
// the tests are run.
std::string cwd() { return fs::current_path().string(); }

TEST(MediaPicture, Base64AsRfc4648) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // The lengths cover each remainder by 3: one byte left over gives "==", two give "=", none gives
  // no padding. The last row has bytes above 0x7f, which go wrong if widened as signed chars, and
  // a zero byte, hence the explicit length 4. There ff fe 00 gives "//4A" and fb gives "+w==".
  const Case cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\xfb", 4), "//4A+w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(media::base64(c.bytes), c.want);
  }
  EXPECT_EQ(media::picture_string("foobar"), "data:image/jpeg;base64,Zm9vYmFy");
}

TEST(MediaPicture, Arguments) {
  // What ends each command at width 256. With -2 ffmpeg picks the height that keeps the aspect
  // ratio, rounded to an even number; the final "-" sends the JPEG to standard output.
  const Strings tail = {"-frames:v", "1", "-vf", "scale=256:-2:flags=fast_bilinear", "-f", "image2pipe",
                        "-c:v", "mjpeg", "-q:v", "5", "-"};
  // The extra options go between head and tail, since the order of the whole list is compared.
  const auto with_tail = [&](Strings head, const Strings& extra_tail = {}) {
    head.insert(head.end(), extra_tail.begin(), extra_tail.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::string path;
    double t;
    bool keyframes;
    Strings want;
  };
  // ffmpeg applies options to the next file named, so the seek and the skipping must come before
  // -i. Times are written with three decimals, 1.23456 as 1.235, and a negative time or NaN
  // becomes 0.000. The last two names get the working directory in front: ffmpeg would otherwise
  // take "-y.mov" for an option and "concat:" for a protocol.
  const Case cases[] = {
      {"keyframes only", "/c/a.mov", 1.23456, true,
       with_tail({"-nostdin", "-v", "error", "-skip_frame", "nokey", "-noaccurate_seek", "-ss", "1.235", "-i",
                  "/c/a.mov", "-an", "-sn", "-dn"},
                 {"-fps_mode", "passthrough"})},
      {"exact frame", "/c/a.mov", 7, false,
       with_tail({"-nostdin", "-v", "error", "-ss", "7.000", "-i", "/c/a.mov", "-an", "-sn", "-dn"})},
      {"negative time", "/c/a.mov", -2.5, false,
       with_tail({"-nostdin", "-v", "error", "-ss", "0.000", "-i", "/c/a.mov", "-an", "-sn", "-dn"})},
      {"not a number", "/c/a.mov", std::nan(""), false,
       with_tail({"-nostdin", "-v", "error", "-ss", "0.000", "-i", "/c/a.mov", "-an", "-sn", "-dn"})},
      {"a name like an option", "-y.mov", 0, false,
       with_tail({"-nostdin", "-v", "error", "-ss", "0.000", "-i", cwd() + "/-y.mov", "-an", "-sn", "-dn"})},
      {"a name like a protocol", "concat:a.mov|b.mov", 0, false,
       with_tail({"-nostdin", "-v", "error", "-ss", "0.000", "-i", cwd() + "/concat:a.mov|b.mov", "-an", "-sn",
                  "-dn"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::grab_arguments(c.path, c.t, 256, c.keyframes, ""), c.want);
  }
  const auto coloured = media::grab_arguments("/c/a.mov", 0, 160, false, "setparams=color_primaries=bt709,");
  // The filter is the eighth argument from the end: after it come -f, image2pipe, -c:v, mjpeg,
  // -q:v, 5 and "-". The prefix brings its own comma, which chains it to the scaling.
  EXPECT_EQ(coloured[coloured.size() - 8], "setparams=color_primaries=bt709,scale=160:-2:flags=fast_bilinear");
}

TEST(MediaPicture, ColourPrefixFromTheDescription) {
  struct Case {
    const char* name;
    std::string streams;
    std::string want;
  };
  // Only ProRes gets a prefix, and the first video stream alone decides. A tag that is missing,
  // empty, reserved, gbr or not a text turns into "unknown", so all three values are always named.
  // A comma or colon in a tag would start another filter or option in ffmpeg's filter syntax, so
  // such a tag becomes "unknown" as well.
  const Case cases[] = {
      {"ProRes with tags",
       R"([{"codec_type":"video","codec_name":"prores","color_primaries":"bt709","color_transfer":"bt709","color_space":"bt709"}])",
       "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709,"},
      {"missing, gbr",
       R"([{"codec_type":"video","codec_name":"prores","color_primaries":"bt709","color_space":"gbr"}])",
       "setparams=color_primaries=bt709:color_trc=unknown:colorspace=unknown,"},
      {"reserved, empty, not a text",
       R"([{"codec_type":"video","codec_name":"prores","color_primaries":"reserved","color_transfer":"","color_space":5}])",
       "setparams=color_primaries=unknown:color_trc=unknown:colorspace=unknown,"},
      {"filter syntax in a tag",
       R"([{"codec_type":"video","codec_name":"prores","color_primaries":"bt709,movie=x","color_transfer":"a:b","color_space":"smpte170m"}])",
       "setparams=color_primaries=unknown:color_trc=unknown:colorspace=smpte170m,"},
      {"after a sound stream",
       R"([{"codec_type":"audio","codec_name":"pcm_s24le"},{"codec_type":"video","codec_name":"prores","color_primaries":"bt2020","color_transfer":"arib-std-b67","color_space":"bt2020nc"}])",
       "setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc,"},
      {"H.264", R"([{"codec_type":"video","codec_name":"h264","color_primaries":"bt709"}])", ""},
      {"the first video stream decides", R"([{"codec_type":"video","codec_name":"mjpeg"},{"codec_type":"video","codec_name":"prores"}])", ""},
      {"no video", R"([{"codec_type":"audio","codec_name":"prores"}])", ""},
      {"no stream list", "{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row "no stream list" puts an object where the list belongs, giving {"streams":{}}.
    const auto description = json::Value::parse(R"({"streams":)" + c.streams + "}");
    EXPECT_EQ(media::colour_prefix_of(description), c.want);
  }
}

// The ground for one test: a folder for the fake programs, their records and the clip. `record`
// and `clip` are built from `dir`, so `dir` has to stay declared first. `clip` is only a path; a
// test that needs the file writes it.
struct Fakes {
  support::TempDir dir;
  fs::path record = dir / "runs";
  std::string clip = (dir / "clip.mov").string();
};

TEST(MediaPicture, RunsFfmpegAndAnswersItsOutputAsAPictureString) {
  Fakes f;
  // Without a nice the grabber starts ffmpeg directly.
  const media::Grabber grabber{fake_ffmpeg(f.dir.path, f.record), std::nullopt};
  auto got = media::grab_jpeg_with(grabber, f.clip, 2.5, 320, true);
  ASSERT_TRUE(got) << got.error();
  // The fake answers with the time it was given after -ss, so the picture itself tells which time
  // was asked for.
  EXPECT_EQ(*got, "data:image/jpeg;base64," + media::base64("jpeg@2.500"));
  const auto runs = runs_of(f.record, "ffmpeg");
  ASSERT_EQ(runs.size(), 1u);
  // The clip does not exist: its description fails and no colour prefix
  // comes before the scaling.
  EXPECT_EQ(runs[0], (Strings{"-nostdin", "-v", "error", "-skip_frame", "nokey", "-noaccurate_seek", "-ss", "2.500",
                              "-i", f.clip, "-an", "-sn", "-dn", "-fps_mode", "passthrough", "-frames:v", "1", "-vf",
                              "scale=320:-2:flags=fast_bilinear", "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "5",
                              "-"}));
}

TEST(MediaPicture, ThroughNiceAtNicenessTen) {
  Fakes f;
  const auto ffmpeg = fake_ffmpeg(f.dir.path, f.record);
  // Both fakes record into the same folder; runs_of tells them apart by the start of the file
  // name.
  const media::Grabber grabber{ffmpeg, fake_nice(f.dir.path, f.record)};
  auto got = media::grab_jpeg_with(grabber, f.clip, 1, 240, false);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, media::picture_string("jpeg@1.000"));
  const auto nice = runs_of(f.record, "nice");
  const auto ffmpeg_runs = runs_of(f.record, "ffmpeg");
  ASSERT_EQ(nice.size(), 1u);
  ASSERT_EQ(ffmpeg_runs.size(), 1u);
  // The fake nice drops its first two arguments and runs the rest, so its record must be "-n 10",
  // the path of ffmpeg and then exactly what ffmpeg recorded.
  Strings want = {"-n", "10", ffmpeg};
  want.insert(want.end(), ffmpeg_runs[0].begin(), ffmpeg_runs[0].end());
  EXPECT_EQ(nice[0], want);
  EXPECT_EQ(ffmpeg_runs[0], media::grab_arguments(f.clip, 1, 240, false, ""));
}

TEST(MediaPicture, Failures) {
  struct Case {
    const char* name;
    std::string then;
    std::string want;
  };
  // Success without output has a message of its own. On failure the error is made of the last
  // three lines of standard error, newest first: a, b, c, d gives "d | c | b". In the last row
  // there is output as well, but the exit status decides and the output is not taken for a
  // picture.
  const Case cases[] = {
      {"no output", "exit 0", "No picture at this point"},
      {"ffmpeg fails", "printf 'a\\nb\\nc\\nd\\n' >&2; exit 1", "d | c | b"},
      {"output and failure", "printf 'jpeg'; echo 'Conversion failed!' >&2; exit 1", "Conversion failed!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so no script or record carries over.
    Fakes f;
    const media::Grabber grabber{fake_ffmpeg(f.dir.path, f.record, c.then), std::nullopt};
    auto got = media::grab_jpeg_with(grabber, f.clip, 0, 256, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
  }
  // An empty Grabber has no path to ffmpeg at all and gets the message for users; a path with no
  // program behind it, further down, names that path and the system's reason.
  auto missing = media::grab_jpeg_with(media::Grabber{}, "/c/a.mov", 0, 256, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The app's own ffmpeg is missing; please reinstall Kelvane");
  Fakes f;
  auto unstartable = media::grab_jpeg_with(media::Grabber{(f.dir / "none").string(), std::nullopt}, f.clip, 0, 256, false);
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), "Could not start " + (f.dir / "none").string() + ": No such file or directory");
}

// The application's own grabber: ffmpeg next to the program, and nice
// when the system has one.
TEST(MediaPicture, FindsOurFfmpegAndTheSystemsNice) {
  const auto g = media::find_grabber();
  EXPECT_EQ(g.ffmpeg, support::ffmpeg().string());
  struct stat st {};
  // nice is optional, so the expectation follows the machine the test runs on.
  EXPECT_EQ(g.nice.has_value(), ::stat("/usr/bin/nice", &st) == 0);
  if (g.nice) {
    EXPECT_EQ(*g.nice, "/usr/bin/nice");
  }
}

// The picture commands on the fakes: which grab each makes, and the cache.
struct Commands : Fakes {
  support::TempDir cache;
  // Each call writes the script anew to the same path, so a later setup also changes what the
  // grabber of an earlier one runs. The cache folder and the records stay, which lets a test call
  // setup twice and count the runs of both.
  media::PictureSetup setup(const std::string& then = "printf 'jpeg@%s' \"$ss\"") {
    return media::PictureSetup{media::Grabber{fake_ffmpeg(dir.path, record, then), std::nullopt}, cache.path.string()};
  }
  std::vector<Strings> runs() { return runs_of(record, "ffmpeg"); }
  // The value after `option` in a recorded run.
  static std::string value_of(const Strings& run, const std::string& option) {
    // Stops one short of the end, as the last argument has no value after it. Written as i + 1 <
    // size, the test also holds for an empty run, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < run.size(); ++i)
      if (run[i] == option) return run[i + 1];
    return "(none)";
  }
  // A grab of the exact frame has no -skip_frame, so value_of gives "(none)" and this is false.
  static bool keyframes_only(const Strings& run) { return value_of(run, "-skip_frame") == "nokey"; }
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache.path)) names.push_back(e.path().filename().string());
    // Sorted because a directory is listed in no set order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(MediaPictureCommands, WhatEachGrabs) {
  struct Case {
    const char* name;
    // Wraps one command with its own arguments filled in, so that the loop can call them all alike
    // with a setup and a clip.
    std::function<Result<std::string>(const media::PictureSetup&, const std::string&)> command;
    std::string ss;
    std::string vf;
    bool keyframes;
    std::string variant;  // empty: not cached
  };
  // A poster of a 20 s clip is taken at 2 s, a tenth of the duration. Posters and strips take key
  // frames, parts and previews the exact frame. A part at -1.5 is grabbed at 0.000 while its
  // variant keeps "-1.500", so it has a cache file apart from the part at 0. Preview widths are
  // held to 160 to 1920: 0 becomes 160 and 5000 becomes 1920.
  const Case cases[] = {
      {"poster", [](auto& s, auto& p) { return media::clip_poster_with(s, p, 20); }, "2.000",
       "scale=256:-2:flags=fast_bilinear", true, "poster"},
      {"strip", [](auto& s, auto& p) { return media::strip_picture_with(s, p, 3.25, 96); }, "3.250",
       "scale=96:-2:flags=fast_bilinear", true, "strip:3.250:96"},
      {"part", [](auto& s, auto& p) { return media::part_picture_with(s, p, 1.5); }, "1.500",
       "scale=240:-2:flags=fast_bilinear", false, "part:1.500"},
      {"part before the start", [](auto& s, auto& p) { return media::part_picture_with(s, p, -1.5); }, "0.000",
       "scale=240:-2:flags=fast_bilinear", false, "part:-1.500"},
      {"preview", [](auto& s, auto& p) { return media::preview_frame_with(s.grabber, p, 4, 640); }, "4.000",
       "scale=640:-2:flags=fast_bilinear", false, ""},
      {"preview too narrow", [](auto& s, auto& p) { return media::preview_frame_with(s.grabber, p, 4, 0); }, "4.000",
       "scale=160:-2:flags=fast_bilinear", false, ""},
      {"preview too wide", [](auto& s, auto& p) { return media::preview_frame_with(s.grabber, p, 4, 5000); }, "4.000",
       "scale=1920:-2:flags=fast_bilinear", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands f;
    // The fake ffmpeg never opens the clip; the file is there to give the cache key a stamp.
    support::write_file(f.clip, "not really a clip");
    auto got = c.command(f.setup(), f.clip);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, media::picture_string("jpeg@" + c.ss));
    const auto runs = f.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Commands::value_of(runs[0], "-ss"), c.ss);
    EXPECT_EQ(Commands::value_of(runs[0], "-vf"), c.vf);
    EXPECT_EQ(Commands::keyframes_only(runs[0]), c.keyframes);
    if (c.variant.empty()) {
      EXPECT_TRUE(f.cache_files().empty());
    } else {
      // The clip has not changed since the command ran, so the key worked out here is the one the
      // command used.
      const auto key = media::cache_key(f.clip, c.variant);
      EXPECT_EQ(f.cache_files(), Strings{key + ".txt"});
      EXPECT_EQ(support::read_file(f.cache.path / (key + ".txt")), *got);
    }
  }
}

TEST(MediaPictureCommands, CacheHitRunsNoFfmpeg) {
  Commands f;
  support::write_file(f.clip, "clip");
  // The time in the variant has three decimals, so the part at 2 is looked up as "part:2.000".
  const auto file = f.cache.path / (media::cache_key(f.clip, "part:2.000") + ".txt");
  support::write_file(file, "data:image/jpeg;base64,c3RvcmVk");
  // This ffmpeg would fail, so the answer can only come from the file planted above.
  auto got = media::part_picture_with(f.setup("exit 1"), f.clip, 2);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "data:image/jpeg;base64,c3RvcmVk");
  EXPECT_TRUE(f.runs().empty());
}

TEST(MediaPictureCommands, PosterKeyLeavesOutTheDuration) {
  Commands f;
  support::write_file(f.clip, "clip");
  auto first = media::clip_poster_with(f.setup(), f.clip, 10);
  // 300 s would ask for another time, but the poster of the first call is found under the same
  // key. The duration given first therefore settles the picture for as long as the clip's path and
  // stamp stay the same.
  auto second = media::clip_poster_with(f.setup(), f.clip, 300);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, media::picture_string("jpeg@1.000"));
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(f.runs().size(), 1u);
}

TEST(MediaPictureCommands, ChangedClipGetsANewPicture) {
  Commands f;
  support::write_file(f.clip, "clip");
  ASSERT_TRUE(media::strip_picture_with(f.setup(), f.clip, 1, 96));
  // The size goes from 4 to 13 bytes, so the stamp differs even if both writes get the same
  // modification time.
  support::write_file(f.clip, "a longer clip");
  auto again = media::strip_picture_with(f.setup("printf 'new'"), f.clip, 1, 96);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, media::picture_string("new"));
  // The picture of the old clip stays in the folder under its old key; nothing here removes it.
  EXPECT_EQ(f.cache_files().size(), 2u);
}

// A cache file that is not a whole picture string (cut short by a crash
// in an older run, or anything else) is a miss, and is replaced.
TEST(MediaPictureCommands, BrokenCacheFileIsReplaced) {
  // In order: empty, cut off inside the prefix, some other text, and the whole prefix of 23
  // characters followed by one byte that is not Base64. The last shows that checking the prefix is
  // not enough.
  const std::string broken[] = {"", "data:image/jp", "arbitrary text", std::string("data:image/jpeg;base64,\xff", 24)};
  for (const auto& content : broken) {
    SCOPED_TRACE(content);
    Commands f;
    support::write_file(f.clip, "clip");
    // Planted under the very key the poster uses, so the command does come upon it.
    const auto file = f.cache.path / (media::cache_key(f.clip, "poster") + ".txt");
    support::write_file(file, content);
    auto got = media::clip_poster_with(f.setup(), f.clip, 10);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, media::picture_string("jpeg@1.000"));
    EXPECT_EQ(support::read_file(file), *got);
    EXPECT_EQ(f.cache_files().size(), 1u) << "no temporary file left behind";
  }
}

TEST(MediaPictureCommands, FailureIsNotCached) {
  Commands f;
  support::write_file(f.clip, "clip");
  // Exit status 0 without output: a failure, though ffmpeg itself reports none.
  auto got = media::part_picture_with(f.setup("exit 0"), f.clip, 1);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "No picture at this point");
  EXPECT_TRUE(f.cache_files().empty());
  // The failure above left no cache file, so this call has to grab again and reaches the check for
  // a missing ffmpeg.
  auto missing = media::part_picture_with(media::PictureSetup{media::Grabber{}, f.cache.path.string()}, f.clip, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The app's own ffmpeg is missing; please reinstall Kelvane");
}

TEST(MediaPictureCommands, WithoutACacheFolder) {
  Commands f;
  support::write_file(f.clip, "clip");
  auto setup = f.setup();
  // With no folder to keep pictures in, the command still answers but runs ffmpeg on each call,
  // hence two runs for the same part.
  setup.cache_folder.reset();
  for (int i = 0; i < 2; ++i) {
    auto got = media::part_picture_with(setup, f.clip, 1);
    ASSERT_TRUE(got) << got.error();
  }
  EXPECT_EQ(f.runs().size(), 2u);
}

// A card: CARD/Clip/C0001.MXF with the camera's thumbnails in CARD/Thmbnl
// (or THMBNL, thmbnl). The first readable one is the poster, unchanged and
// uncached, and no ffmpeg runs.
TEST(MediaPictureCommands, CameraThumbnailIsThePoster) {
  // One entry to put on the card. `kind` comes last and defaults to a plain file, so most rows
  // give just a path and content; the content is used for plain files only.
  struct Thumb {
    std::string path;  // below CARD
    std::string content;
    enum Kind { file, folder, fifo, too_large } kind = file;
  };
  struct Case {
    const char* name;
    std::vector<Thumb> thumbs;
    std::optional<std::string> want;  // nothing: ffmpeg makes the poster
  };
  // The name looked for is the clip's stem plus T01, with the extension in either case. The
  // folders have a fixed order: THMBNL is created first in "the first folder wins", yet Thmbnl is
  // taken. An empty file counts as found and gives the bare prefix, while a folder, a FIFO or a
  // file that is too large sends the search on, and at its end to ffmpeg.
  const Case cases[] = {
      {"Thmbnl", {{"Thmbnl/C0001T01.JPG", "A"}}, "A"},
      {"THMBNL, lower-case extension", {{"THMBNL/C0001T01.jpg", "B"}}, "B"},
      {"the first folder wins", {{"THMBNL/C0001T01.JPG", "second"}, {"Thmbnl/C0001T01.jpg", "first"}}, "first"},
      {"empty file", {{"Thmbnl/C0001T01.JPG", ""}}, ""},
      {"a folder is passed over", {{"Thmbnl/C0001T01.JPG", "", Thumb::folder}, {"thmbnl/C0001T01.JPG", "C"}}, "C"},
      {"a FIFO is passed over", {{"Thmbnl/C0001T01.JPG", "", Thumb::fifo}, {"thmbnl/C0001T01.jpg", "D"}}, "D"},
      {"over 16 MiB is passed over", {{"Thmbnl/C0001T01.JPG", "", Thumb::too_large}}, std::nullopt},
      {"another clip's thumbnail", {{"Thmbnl/C0002T01.JPG", "E"}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands f;
    const auto card = f.dir / "CARD";
    fs::create_directories(card / "Clip");
    const auto clip = (card / "Clip" / "C0001.MXF").string();
    support::write_file(clip, "clip");
    for (const auto& t : c.thumbs) {
      const auto p = card / t.path;
      fs::create_directories(p.parent_path());
      if (t.kind == Thumb::file) support::write_file(p, t.content);
      if (t.kind == Thumb::folder) fs::create_directory(p);
      // Opening a FIFO for reading waits for a writer, and there is none here: code that opened it
      // without looking at its type first could hang the test.
      if (t.kind == Thumb::fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      }
      if (t.kind == Thumb::too_large) {
        support::write_file(p, "x");
        // Grows the file to 16777217 bytes, one above the limit, without writing them out.
        fs::resize_file(p, 16 * 1024 * 1024 + 1);
      }
    }
    auto got = media::clip_poster_with(f.setup(), clip, 10);
    ASSERT_TRUE(got) << got.error();
    if (c.want) {
      EXPECT_EQ(*got, "data:image/jpeg;base64," + media::base64(*c.want));
      EXPECT_TRUE(f.runs().empty());
      EXPECT_TRUE(f.cache_files().empty());
    } else {
      EXPECT_EQ(*got, media::picture_string("jpeg@1.000"));
      EXPECT_EQ(f.runs().size(), 1u);
    }
  }
  // A bare name has no card around it.
  EXPECT_FALSE(media::camera_thumbnail("C0001.MXF"));
}

TEST(MediaPictureCommands, Thumbnails) {
  struct Case {
    const char* name;
    std::uint32_t count;
    double duration;
    std::vector<double> times;
  };
  // Picture i sits in the middle of its slice, at (i + 0.5) * duration / count. For 40 pictures of
  // 8 s that is 0.1, 0.3 and so on up to 7.9.
  std::vector<double> forty;
  for (int i = 0; i < 40; ++i) forty.push_back((i + 0.5) * 8.0 / 40);
  // The count is held to 1 to 40, so 0 gives the middle of the clip, 5 of 10 s, and 41 gives the
  // same times as 40.
  const Case cases[] = {
      {"count 0 is one", 0, 10, {5}},
      {"count 1", 1, 10, {5}},
      {"three: the fourth worker has nothing", 3, 6, {1, 3, 5}},
      {"count 41 is forty", 41, 8, forty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands f;
    auto got = media::thumbnails_with(f.setup().grabber, f.clip, c.duration, c.count, 128);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), c.times.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE((*got)[i]);
      // Slot i must hold the picture of time i, in whatever order the runs end.
      EXPECT_EQ(*(*got)[i], media::picture_string("jpeg@" + fmt::format("{:.3f}", c.times[i])));
    }
    const auto runs = f.runs();
    EXPECT_EQ(runs.size(), c.times.size());
    // The records come in directory order, so they can't be matched to the times by index; only
    // what all runs share is checked.
    for (const auto& run : runs) {
      EXPECT_TRUE(Commands::keyframes_only(run));
      EXPECT_EQ(Commands::value_of(run, "-vf"), "scale=128:-2:flags=fast_bilinear");
    }
  }
}

TEST(MediaPictureCommands, AFailedThumbnailIsNullInItsSlotOnly) {
  Commands f;
  // Four pictures of 10 s fall at 1.25, 3.75, 6.25 and 8.75. The second fails with an error and
  // the third ends well without output, so both kinds of failure are seen to leave their
  // neighbours alone.
  const auto grabber =
      f.setup("case $ss in 3.750) echo broken >&2; exit 1;; 6.250) exit 0;; esac; printf 'jpeg@%s' \"$ss\"").grabber;
  auto got = media::thumbnails_with(grabber, f.clip, 10, 4, 128);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0], media::picture_string("jpeg@1.250"));
  EXPECT_FALSE((*got)[1]);
  EXPECT_FALSE((*got)[2]);
  EXPECT_EQ((*got)[3], media::picture_string("jpeg@8.750"));
  // Even with no ffmpeg at all the call succeeds, with an empty slot for each picture, where the
  // commands for a single picture give an error.
  auto none = media::thumbnails_with(media::Grabber{}, f.clip, 10, 5, 128);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::vector<std::optional<std::string>>(5));
}

}  // namespace
