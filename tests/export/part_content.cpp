#include "part_content.h"

#include "export/records.h"
#include "export/run.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace testing_export {

namespace {

namespace fs = std::filesystem;
using export_::PartJob;

struct Picture {
  double time = 0;  // seconds
  std::string hash;
};

double number(const std::string& text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::istringstream cells(line);
  for (std::string cell; std::getline(cells, cell, separator);) {
    const auto first = cell.find_first_not_of(' ');
    fields.push_back(first == std::string::npos ? "" : cell.substr(first));
  }
  return fields;
}

// The frames ffmpeg decodes of one stream (`map`), with the decoder's
// times: pictures as it shows them.
std::vector<Picture> decoded(const fs::path& file, const std::string& map) {
  std::string out, err;
  std::vector<std::string> args = {support::ffmpeg().string(), "-v", "error", "-nostdin", "-i", file.string(), "-map",
                                   map};
  if (map.starts_with("0:v")) args.insert(args.end(), {"-fps_mode", "passthrough"});
  args.insert(args.end(), {"-f", "framemd5", "-"});
  EXPECT_EQ(support::run(args, &out, &err), 0) << err;
  std::vector<Picture> frames;
  double unit = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#tb 0:", 0) == 0) {
      const auto base = fields_of(line.substr(6), '/');
      if (base.size() == 2) unit = number(base[0]) / number(base[1]);
    }
    if (line.empty() || line[0] == '#') continue;
    const auto f = fields_of(line, ',');
    if (f.size() == 6) frames.push_back({number(f[2]) * unit, f[5]});
  }
  return frames;
}

std::vector<Picture> decoded_pictures(const fs::path& file) { return decoded(file, "0:v:0"); }

// When the source shows each of its pictures, from its start: its packets'
// presentation times, in order, where the demuxer knows one for each shown
// picture; else (field pictures, an MXF file without an index) the
// decoder's own times from its first picture.
std::vector<double> shown_times(const fs::path& file, const std::vector<Picture>& decoded) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-show_entries", "format=start_time", "-of",
                "default=nw=1:nk=1", file.string()},
               &out);
  const double start = number(out);
  std::vector<double> times;
  for (const auto& f : support::probe_packets(file, "v:0", "pts_time,flags")) {
    if (f.size() < 2 || f[0].empty() || f[0] == "N/A" || f[1].find('D') != std::string::npos) continue;
    times.push_back(number(f[0]) - start);
  }
  std::sort(times.begin(), times.end());
  if (times.size() == decoded.size()) return times;
  times.clear();
  for (const auto& p : decoded) times.push_back(p.time - decoded.front().time);
  return times;
}

// What a player hears of one sound stream: its samples, each of every
// channel as a 32-bit integer, and when the first is heard.
struct Heard {
  std::string samples;
  std::size_t frame = 0;  // bytes of one sample of every channel
  double rate = 0;
  double start = 0;
};

std::string probed(const fs::path& file, const std::string& select, const std::string& entries) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-select_streams", select, "-show_entries", entries, "-of",
                "default=nw=1:nk=1", file.string()},
               &out);
  return out;
}

Heard heard(const fs::path& file, int n) {
  const std::string stream = "0:a:" + std::to_string(n);
  Heard h;
  h.frame = 4 * static_cast<std::size_t>(number(probed(file, "a:" + std::to_string(n), "stream=channels")));
  h.rate = number(probed(file, "a:" + std::to_string(n), "stream=sample_rate"));
  std::string err;
  EXPECT_EQ(support::run({support::ffmpeg().string(), "-v", "error", "-nostdin", "-i", file.string(), "-map", stream,
                          "-c:a", "pcm_s32le", "-f", "s32le", "-"},
                         &h.samples, &err),
            0)
      << err;
  // The decoder's time of its first sound frame, as its pictures' times are read.
  const auto frames = decoded(file, stream);
  if (!frames.empty()) h.start = frames.front().time;
  return h;
}

double format_start(const fs::path& file) { return number(probed(file, "v:0", "format=start_time")); }

// What ffmpeg shows of a source: its pictures, decoded, and when the
// source shows each of them from its start. Read once for all its parts.
struct Shown {
  std::vector<Picture> pictures;
  std::vector<double> times;
};

Shown shown_of(const fs::path& file) {
  Shown shown{decoded_pictures(file), {}};
  shown.times = shown_times(file, shown.pictures);
  return shown;
}

// ffprobe's format duration of a file.
double duration_of(const fs::path& file) { return number(probed(file, "v:0", "format=duration")); }

// Whether a cut runs to the end of the source, as it says its length.
bool runs_to_the_end(const fs::path& source, double cut_end) { return cut_end >= duration_of(source) - 0.001; }

// Empty when the part shows a run of the source's pictures that holds
// every picture of the cut and ends with the cut's last one (pictures
// before the cut start may come along where no edit list hides a
// keyframe's leading pictures: they must be the source's own). A cut to
// the source's end holds every picture the source shows, also one it
// shows after the end it says it has.
std::string shows_the_cut(const Shown& source, const std::vector<Picture>& got, double cut_start, double cut_end,
                          bool to_the_end) {
  constexpr double slack = 0.0005;
  const auto& all = source.pictures;
  const auto& times = source.times;
  std::vector<std::size_t> inside;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (times[i] >= cut_start - slack && (to_the_end || times[i] < cut_end - slack)) inside.push_back(i);
  if (inside.empty()) return "the source shows no picture in the cut";
  const auto last = static_cast<long>(inside.back());
  const long first = last + 1 - static_cast<long>(got.size());
  std::ostringstream why;
  why << "the part shows " << got.size() << " pictures, the cut holds " << inside.size() << " from picture "
      << inside.front();
  if (first < 0 || first > static_cast<long>(inside.front())) return why.str();
  for (std::size_t k = 0; k < got.size(); ++k)
    if (got[k].hash != all[static_cast<std::size_t>(first) + k].hash) return why.str() + ", and picture " +
                                                                              std::to_string(k) + " differs";
  return "";
}

// How much longer than the file itself its longest stream says it lasts
// (a phone's last sound packet past its movie's end), or 0.
double longest_stream_beyond(const fs::path& file) {
  std::string out;
  support::run({support::ffprobe().string(), "-v", "error", "-show_entries", "stream=start_time,duration", "-of",
                "csv=p=0", file.string()},
               &out);
  const double end = format_start(file) + duration_of(file);
  double beyond = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto f = fields_of(line, ',');
    if (f.size() >= 2) beyond = std::fmax(beyond, number(f[0]) + number(f[1]) - end);
  }
  return beyond;
}

// Empty when the part says it lasts until the cut's end, within a frame
// (ffprobe's format duration: what a player trusts). A part to the
// source's end may say what the source's tracks say: as much longer.
std::string says_its_length(const fs::path& source, const Shown& source_shown, const fs::path& part,
                            const std::vector<Picture>& shown, double cut_start, double cut_end) {
  constexpr double rounding = 0.001;  // a tick of a movie's time scale
  const auto rate = fields_of(probed(source, "v:0", "stream=avg_frame_rate"), '/');
  const double frame = rate.size() == 2 && number(rate[0]) > 0 ? number(rate[1]) / number(rate[0]) : 0.04;
  // A transport stream says no length of its own; ffprobe estimates one.
  if (probed(part, "v:0", "format=format_name").starts_with("mpegts")) return "";
  // The part's first picture places its time in the source's: the cut
  // ends there in the part's time (leading pictures that can't be decoded
  // without the group before them, where no edit list hides them, still
  // take their time before it).
  const auto& all = source_shown.pictures;
  const auto& times = source_shown.times;
  const double part_start = format_start(part);
  double length = cut_end - cut_start;
  for (std::size_t i = 0; i < all.size() && i < times.size() && !shown.empty(); ++i)
    if (all[i].hash == shown.front().hash) length = cut_end - times[i] + (shown.front().time - part_start);
  const double says = duration_of(part);
  if (std::fabs(says - length) <= frame + rounding) return "";
  if (runs_to_the_end(source, cut_end) && says >= length && says <= length + longest_stream_beyond(source) + rounding)
    return "";
  std::ostringstream why;
  why << "the part says it lasts " << says << " s, its cut " << length << " s";
  return why.str();
}

// Empty when the part's sound `cut` is one unbroken run of the source's
// `whole`, where the source has it (`to_source`: a part time's source
// time), covering the cut [begin, end) of the source.
std::string one_run_of_the_source(const Heard& whole, const Heard& cut, double to_source, double begin, double end) {
  constexpr double slack = 0.001;
  if (whole.frame == 0 || cut.frame != whole.frame || cut.rate != whole.rate) return "the sound's layout differs";
  if (cut.samples.empty()) return "the part plays no sound";
  const auto samples_of = [&](const Heard& h) { return h.samples.size() / h.frame; };
  // Where the part's first sample belongs in the source, and where it is.
  const double expected = std::round((cut.start + to_source - whole.start) * whole.rate);
  const auto probe = cut.samples.substr(0, std::min<std::size_t>(cut.samples.size(), 4096 / cut.frame * cut.frame));
  const auto slack_samples = static_cast<long>(std::ceil(slack * whole.rate));
  std::optional<long> found;
  for (long d = 0; d <= slack_samples && !found; ++d)
    for (long at : {static_cast<long>(expected) + d, static_cast<long>(expected) - d})
      if (at >= 0 && static_cast<std::size_t>(at) * whole.frame + probe.size() <= whole.samples.size() &&
          whole.samples.compare(static_cast<std::size_t>(at) * whole.frame, probe.size(), probe) == 0) {
        found = at;
        break;
      }
  std::ostringstream why;
  if (!found) {
    const auto anywhere = whole.samples.find(probe);
    why << "the part's first sample is not where the source has it (sample " << expected << ")";
    if (anywhere != std::string::npos) why << " but at sample " << anywhere / whole.frame;
    return why.str();
  }
  const auto from = static_cast<std::size_t>(*found) * whole.frame;
  if (whole.samples.size() < from + cut.samples.size()) return "the part plays samples past the source's end";
  const auto differs =
      std::mismatch(cut.samples.begin(), cut.samples.end(), whole.samples.begin() + static_cast<long>(from));
  if (differs.first != cut.samples.end()) {
    why << "the part's sample " << (differs.first - cut.samples.begin()) / static_cast<long>(cut.frame)
        << " differs from the source's";
    return why.str();
  }
  const double heard_from = whole.start + static_cast<double>(*found) / whole.rate;
  const double heard_to = heard_from + static_cast<double>(samples_of(cut)) / whole.rate;
  const double source_to = whole.start + static_cast<double>(samples_of(whole)) / whole.rate;
  if (heard_from > std::max(begin, whole.start) + slack) {
    why << "the part's sound starts at " << heard_from << " s of the source, the cut at " << begin << " s";
    return why.str();
  }
  if (heard_to < std::min(end, source_to) - slack) {
    why << "the part's sound ends at " << heard_to << " s of the source, the cut at " << end << " s";
    return why.str();
  }
  return "";
}

// Empty when each of the part's first `sound_streams` sound streams, as a
// player hears it, is one unbroken run of the source's samples that
// starts where the source has them against the part's first picture
// (within a millisecond) and covers the cut. For uncompressed sound.
std::string hears_the_cut(const fs::path& source, const Shown& source_shown, const fs::path& part,
                          const std::vector<Picture>& part_pictures, double cut_start, double cut_end,
                          int sound_streams) {
  // The part's first picture is a picture of the source: it places the
  // part's time in the source's.
  const auto& source_pictures = source_shown.pictures;
  if (part_pictures.empty()) return "the part shows no picture";
  const auto same = std::find_if(source_pictures.begin(), source_pictures.end(),
                                 [&](const Picture& p) { return p.hash == part_pictures.front().hash; });
  if (same == source_pictures.end()) return "the part's first picture is not the source's";
  const double to_source = same->time - part_pictures.front().time;
  // The cut, in the decoder's times of the source.
  const double begin = cut_start + format_start(source), end = cut_end + format_start(source);
  for (int n = 0; n < sound_streams; ++n) {
    auto why = one_run_of_the_source(heard(source, n), heard(part, n), to_source, begin, end);
    if (!why.empty()) return "sound " + std::to_string(n) + ": " + why;
  }
  return "";
}

}  // namespace

std::string summary(const export_::PartResult& r) { return json::dump(export_::to_json(r)); }

void expect_parts_right(const fs::path& source, const std::vector<Range>& ranges, int sound_streams,
                        const PartCheck& also) {
  const Shown source_shown = shown_of(source);
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.name);
    support::TempDir out;
    auto r = export_::export_part(app::Handle{}, PartJob{"p", source.string(), range.in, range.out, ""},
                                  out.path.string(), 0);
    ASSERT_TRUE(r.ok) << summary(r);
    ASSERT_TRUE(r.output);
    const auto part_pictures = decoded_pictures(*r.output);
    EXPECT_EQ(shows_the_cut(source_shown, part_pictures, r.cut_start, r.cut_end, runs_to_the_end(source, r.cut_end)),
              "")
        << summary(r);
    EXPECT_EQ(hears_the_cut(source, source_shown, *r.output, part_pictures, r.cut_start, r.cut_end, sound_streams),
              "")
        << summary(r);
    EXPECT_EQ(says_its_length(source, source_shown, *r.output, part_pictures, r.cut_start, r.cut_end), "")
        << summary(r);
    if (also) also(*r.output);
  }
}

void expect_three_parts_right(const fs::path& source, int sound_streams, const PartCheck& also) {
  const double d = duration_of(source);
  ASSERT_GT(d, 0);
  expect_parts_right(source, {{"start", 0, d / 3}, {"middle", d / 3, 2 * d / 3}, {"end", d / 2, d}}, sound_streams,
                     also);
}

void expect_short_parts_right(const fs::path& source, double length) {
  const double d = duration_of(source);
  ASSERT_GT(d, 5 * length);
  expect_parts_right(source,
                     {{"start", 0, length}, {"middle", d / 2 - length / 2, d / 2 + length / 2}, {"end", d - length, d}});
}

}  // namespace testing_export
