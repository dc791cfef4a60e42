// The QuickTime readers on any bytes: the box tree (which must write back
// to the same tree), the timecode description, the camera-box comparison
// and restore of a part that is a copy of the file (also one whose file
// type box the restore puts back), and the timecode rebase. A restore that
// succeeded leaves nothing for the comparison to find: otherwise a good
// part would be failed and deleted.
#include "scratch.h"

#include "mov/box.h"
#include "mov/camera_boxes.h"
#include "mov/tmcd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

void check_tree(std::string_view bytes) {
  auto nodes = mov::parse_nodes(bytes);
  if (!nodes) return;
  std::string written;
  mov::write_nodes(*nodes, written);
  auto again = mov::parse_nodes(written);
  if (!again || *again != *nodes) fuzzing::broken("a box tree doesn't read back as written");
}

// The camera XML of the fixtures' camera-like files, so seeds made from
// them take the swap's path.
const mov::CameraXmlSwap xml_swap{
    "<?xml version=\"1.0\"?><ClipMetadata><Duration>100</Duration></ClipMetadata>",
    "<?xml version=\"1.0\"?><ClipMetadata><Duration>40</Duration></ClipMetadata>"};

// With `file_type`, the part is written under the source's brand and
// gets its file type box back: here the part's differs in its minor
// version, where the bytes start with such a box.
void check_restore(const std::string& source, std::string_view bytes, const std::optional<mov::CameraXmlSwap>& swap,
                   bool file_type = false) {
  std::string copy(bytes);
  if (file_type && copy.size() >= 16 && copy.compare(4, 4, "ftyp") == 0) copy[15] ^= 0x01;
  const std::string part = fuzzing::write_scratch("part.mov", copy);
  auto restored = mov::restore_camera_boxes(source, part, swap, 0, {}, file_type);
  if (restored && !restored->empty()) {
    auto left = mov::camera_boxes_differences(source, part, swap, file_type);
    if (!left) fuzzing::broken("a restored part can't be compared with its source");
    if (!left->empty()) fuzzing::broken("a restored part still differs from its source: " + left->front());
  }
  (void)mov::find_tmcd(part);
  (void)mov::rebase_single_tmcd(part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzzing::as_text(data, size);
  check_tree(bytes);
  const std::string source = fuzzing::write_scratch("clip.mov", bytes);
  (void)mov::find_tmcd(source);
  (void)mov::read_moov(source);
  (void)mov::extra_top_level(source);
  (void)mov::camera_boxes_differences(source, source, std::nullopt);
  check_restore(source, bytes, std::nullopt);
  check_restore(source, bytes, xml_swap);
  check_restore(source, bytes, std::nullopt, true);
  return 0;
}
