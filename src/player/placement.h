// Where the video area goes for the page's rectangle: pure arithmetic, so
// it is tested without a display.
#pragma once

#include <cstdint>

namespace player {

// A rectangle in the container's coordinates (GTK logical pixels).
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The page's rectangle: CSS pixels, y measured down from the page's top
// edge; `page_h` the page's inner height.
struct PageRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double page_h = 0;
};

// The video area's frame next to a web view with frame `web_view`. In a
// flipped container (y runs downwards, as in GTK) the page occupies the
// bottom page_h pixels of the web view; in an unflipped one y runs upwards
// from the container's bottom. Width and height are at least 1 (not a
// number counts as 1).
Frame place_video(const Frame& web_view, bool flipped, const PageRect& r);

// Whole pixels for a frame: each edge rounded half away from zero, width
// and height at least 1, all within 32 bits.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
};
PixelRect to_pixels(const Frame& f);

// The render target's size in pixels for a size in logical pixels at a
// scale factor: rounded half away from zero, from 1 to 2,147,483,647, not a
// number as 1.
std::int32_t render_pixels(double logical, double scale);

}  // namespace player
