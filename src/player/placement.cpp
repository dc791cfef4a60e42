/*
 * Turns the page's rectangle into container coordinates and frames into whole pixels, without
 * keeping any state. place_video works in fractions and handles both directions of y, to_pixels
 * rounds a frame's edges, and render_pixels scales a single length.
 */
#include "player/placement.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace player {

namespace {

// Not-a-number is tested first because std::max(v, 1.0) would hand it back.
double at_least_one(double v) { return std::isnan(v) ? 1 : std::max(v, 1.0); }

std::int32_t clamp_i32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Frame place_video(const Frame& web_view, bool flipped, const PageRect& r) {
  Frame f;
  f.x = web_view.x + r.x;
  if (flipped) {
    // What the page leaves free lies above it: a web view 800 high with a page of 760 moves the
    // rectangle down by 40.
    double below_page = web_view.height - r.page_h;
    if (std::isnan(below_page)) below_page = 0;
    f.y = web_view.y + std::max(below_page, 0.0) + r.y;
  } else {
    // With page_h 760, y 100 and h 200, the bottom edge lies 460 above the web view's own.
    f.y = web_view.y + r.page_h - r.y - r.h;
  }
  f.width = at_least_one(r.w);
  f.height = at_least_one(r.h);
  return f;
}

PixelRect to_pixels(const Frame& f) {
  // Edges first, so that neighbouring rectangles share their edges.
  std::int64_t left = clamp_i32(num::round_i64(f.x));
  std::int64_t top = clamp_i32(num::round_i64(f.y));
  std::int64_t right = clamp_i32(num::round_i64(f.x + f.width));
  std::int64_t bottom = clamp_i32(num::round_i64(f.y + f.height));
  PixelRect p;
  p.x = std::int32_t(left);
  p.y = std::int32_t(top);
  // x 10.4 and width 5.3 give edges 10 and 16, so the width is 6. The subtraction is in 64 bits
  // because clamped edges can lie further apart than 32 signed bits hold.
  p.width = clamp_i32(std::max<std::int64_t>(right - left, 1));
  p.height = clamp_i32(std::max<std::int64_t>(bottom - top, 1));
  return p;
}

std::int32_t render_pixels(double logical, double scale) {
  double v = logical * scale;
  if (std::isnan(v)) return 1;
  return clamp_i32(std::max<std::int64_t>(num::round_i64(v), 1));
}

}  // namespace player
