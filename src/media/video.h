// The video stream rules: frame rate and its label, pixel and display
// aspect, chroma and bit depth from the pixel format, scan and colour
// tags. Pure functions of one ffprobe stream object.
#pragma once

#include "base/json.h"
#include "media/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// "n/d" (or a plain number) as a float; 0 for d = 0 or unreadable n.
double rate(std::string_view text);
// The stream's frame rate: avg_frame_rate when it agrees with a standard
// r_frame_rate (or when r_frame_rate is not standard), else r_frame_rate.
// Never snapped to the standard value; 0 when the stream states none.
double video_fps(const json::Value& stream);
// The label shown for a rate: "29.97" for a rate within 0.01 of it, else
// the rate with three decimals.
std::string fps_label(double fps);

struct PixDetails {
  std::optional<std::string> chroma;  // "4:2:2" ...
  std::optional<std::uint32_t> bit_depth;
};
PixDetails pix_details(std::string_view pix_fmt);

VideoInfo read_video_info(const json::Value& stream);

}  // namespace media
