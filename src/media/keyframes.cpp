/*
 * Judges how a clip can be cut from a packet listing. keyframe_spacing runs ffprobe on one stream
 * and passes its output to measure_keyframes, which does the arithmetic on text alone and needs no
 * tool.
 */
#include "media/keyframes.h"

#include "base/num.h"
#include "base/text.h"
#include "base/paths.h"
#include "tools/tools.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace media {

KeyframeSpacing measure_keyframes(std::string_view csv_output) {
  std::size_t packets = 0;
  std::vector<double> key_times;
  for (const auto& line : text::split_lines(csv_output)) {
    const auto comma = line.find(',');
    // N/A (a packet without time) and empty lines are not packets.
    auto time = num::parse_f64(text::trim(std::string_view(line).substr(0, comma)));
    if (!time) continue;
    ++packets;
    // A time without flags still counts as a packet but not as a key packet, so it rules out
    // all_intra.
    if (comma == std::string::npos) continue;
    const auto flags = std::string_view(line).substr(comma + 1);
    if (!flags.empty() && flags.front() == 'K') key_times.push_back(*time);
  }
  KeyframeSpacing k;
  if (key_times.size() >= 2) {
    // Neighbouring differences need time order. Key times 0, 0.5 and 2 give gaps of 0.5 and 1.5,
    // so the interval is 1.5.
    std::sort(key_times.begin(), key_times.end());
    double widest = 0.0;
    for (std::size_t i = 1; i < key_times.size(); ++i) widest = std::fmax(widest, key_times[i] - key_times[i - 1]);
    k.interval = widest;
  }
  // A single packet proves nothing, hence at least two.
  k.all_intra = packets >= 2 && key_times.size() == packets;
  return k;
}

KeyframeSpacing keyframe_spacing(const std::string& path, std::size_t video_stream) {
  const auto ffprobe = tools::locate(tools::ffprobe_name);
  if (!ffprobe) return {};
  auto out = tools::run(*ffprobe, {"-v", "error", "-select_streams", std::to_string(video_stream), "-read_intervals",
                                   "%+#400", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0",
                                   paths::absolute_path(path)});
  if (!out) return {};
  return measure_keyframes(*out);
}

}  // namespace media
