// What ffprobe, ffmpeg and the GStreamer census child print about a file
// nobody chose: packet listings, CSV of times and flags, progress lines,
// the census answer and timecode texts (tags copied out of the file). Any
// text read as each of them; a timecode read back from its own writing is
// the same counter.
#include "scratch.h"

#include "avcheck/avcheck.h"
#include "export/copy.h"
#include "export/packets.h"
#include "media/keyframes.h"
#include "media/timecode.h"
#include "media/video.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzzing::as_text(data, size);
  (void)export_::parse_packets(text);
  (void)export_::parse_packets_all(text);
  (void)export_::parse_listing(text);
  (void)media::measure_keyframes(text);
  for (double t : {0.0, 1.5, -1.0, 1e300}) (void)media::pick_packet(text, t);
  for (double length : {0.0, 2.5, 1e-300}) {
    auto fraction = export_::progress_fraction(text, length);
    if (fraction && !(*fraction >= 0 && *fraction <= 1)) fuzzing::broken("a progress outside 0 to 1");
  }
  (void)avcheck::read_answer(text);
  (void)media::rate(text);
  (void)media::pix_details(text);

  for (std::uint32_t rate : {0u, 1u, 24u, 25u, 30u, 60u, 0xFFFFFFFFu}) {
    auto tc = media::parse_tc_string(text, rate);
    if (!tc || rate == 0) continue;
    const std::string written = media::format_tc(tc->counter, rate, tc->drop);
    auto again = media::parse_tc_string(written, rate);
    if (!again) fuzzing::broken("a timecode we wrote doesn't read back: " + written);
  }
  return 0;
}
