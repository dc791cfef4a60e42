// Checks of a cut part by readers that are not ours: ffprobe, ffmpeg's
// framemd5, mediainfo and GStreamer's mxfdemux.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace part_checks {

namespace fs = std::filesystem;

// `ffprobe -v error` prints nothing for the file.
void expect_ffprobe_silent(const fs::path& file);

// The (size, md5) of every decoded frame of the first video stream and,
// with `with_audio`, of the first audio stream, in output order, by one
// `ffmpeg -f framemd5` run: [0] video, [1] audio.
std::vector<std::vector<std::string>> frame_hashes(const fs::path& file, bool with_audio);

struct MediaInfo {
  std::optional<std::uint64_t> video_frames;
  std::string settings;            // General Format_Settings, e.g. "Closed / Complete"
  std::string mxf_timecode;        // first "MXF TC" track's first frame
};
MediaInfo mediainfo(const fs::path& file);

// Buffers that GStreamer's mxfdemux delivers on its first linked pad.
std::size_t gst_buffers(const fs::path& file);

// The label of a frame count at a whole timecode rate, "hh:mm:ss:ff", or
// with drop-frame arithmetic (rate 30, 60) "hh:mm:ss;ff".
std::string timecode_label(std::uint64_t count, std::uint32_t rate, bool drop_frame);

// All of the above for a part holding source frames [start, end): the
// decoded video (and audio, when `with_audio`) equals the source's frames
// of that range, mediainfo counts end - start frames, a closed complete
// file and the header timecode `first_timecode` (the first frame's own),
// mxfdemux delivers end - start buffers.
void expect_part_matches(const fs::path& source, const fs::path& part, std::uint64_t start, std::uint64_t end,
                         bool with_audio, const std::string& first_timecode);

}  // namespace part_checks
