/*
 * Feeds hand-written packet listings, a time and a flags field on each line, to
 * media::measure_keyframes and checks the key frame interval and the all-intra verdict. The long
 * regular listings come from gop; the short ones in the table hold odd times, flags and line ends.
 */
#include "media/keyframes.h"

#include <gtest/gtest.h>

namespace {

std::string gop(int packets, int every, double fps) {
  std::string out;
  // Packet i is a key one when `every` divides it: gop(400, 12, 25) has keys at 0, 0.48, 0.96 and
  // so on.
  for (int i = 0; i < packets; ++i)
    out += std::to_string(i / fps) + (i % every == 0 ? ",K_\n" : ",__\n");
  return out;
}

TEST(MediaKeyframes, Measure) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<double> interval;
    bool all_intra;
  };
  const Case cases[] = {
      {"long GOP of 12 at 25", gop(400, 12, 25), 0.48, false},
      {"intra only", gop(400, 1, 25), 0.04, true},
      {"one key packet", gop(400, 1000, 25), std::nullopt, false},
      {"one packet, a key one", "0.000000,K_\n", std::nullopt, false},
      {"N/A times are not packets", "N/A,K_\n0.0,K_\nN/A,__\n0.5,K_\n", 0.5, true},
      {"key times out of order", "0.5,K_\n0.0,K_\n0.1,__\n", 0.5, false},
      {"leading blank is no key", "0.0,K_\n0.2, K\n0.4,K_\n", 0.4, false},
      {"MPEG-TS trailing commas and empty lines", "0.040000,K__,\n\n0.080000,___,\n\n0.120000,K__,\n", 0.08, false},
      {"line without flags counts", "0.0,K\n0.04\n", std::nullopt, false},
      {"nothing", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = media::measure_keyframes(c.output);
    ASSERT_EQ(k.interval.has_value(), c.interval.has_value());
    if (k.interval) {
      EXPECT_NEAR(*k.interval, *c.interval, 1e-9);
    }
    EXPECT_EQ(k.all_intra, c.all_intra);
  }
}

}  // namespace
