#include "mov/camera_rules.h"
#include "mov/keys.h"
#include "mov/texts.h"

namespace mov {

namespace {

Failure xml_not_found() { return fail(std::string(texts::camera_xml_not_found)); }

// A QuickTime metadata box has no version and flags (its body starts with
// the "hdlr" box); an ISO one has four bytes of them first.
std::size_t children_start(const std::string& payload) {
  return payload.size() >= 8 && payload.compare(4, 4, as_chars(keys::hdlr)) == 0 ? 0 : 4;
}

// Replaces the XML in every matching "data" box of every item; the count
// of boxes replaced.
Result<int> swap_in_items(Node& ilst, const CameraXmlSwap& swap) {
  auto items = parse_nodes(ilst.payload);
  if (!items) return items.failure();
  int replaced = 0;
  for (auto& item : *items) {
    auto boxes = parse_nodes(item.payload);
    if (!boxes) return boxes.failure();
    for (auto& b : *boxes) {
      if (b.kind != keys::data || b.payload.size() < 8 || b.payload.compare(8, std::string::npos, swap.old_xml) != 0)
        continue;
      // The first 8 bytes are the type indicator and the locale.
      b.payload = b.payload.substr(0, 8) + swap.new_xml;
      ++replaced;
    }
    item.payload.clear();
    write_nodes(*boxes, item.payload);
  }
  ilst.payload.clear();
  write_nodes(*items, ilst.payload);
  return replaced;
}

std::string written(const std::string& head, const std::vector<Node>& boxes) {
  std::string out = head;
  write_nodes(boxes, out);
  return out;
}

// Cameras pad the metadata box with a "free" box so that it can be
// rewritten in place; the padding absorbs a change of the XML's length.
void keep_size_with_free(std::string& payload, const std::string& head, std::vector<Node>& boxes,
                         std::size_t old_len) {
  Node* pad = first_of(boxes, keys::free_);
  if (payload.size() == old_len || !pad) return;
  const std::size_t room = old_len + pad->payload.size();
  if (room < payload.size()) return;
  pad->payload.assign(room - payload.size(), '\0');
  payload = written(head, boxes);
}

}  // namespace

Result<Node> swap_camera_xml(const Node& meta, const CameraXmlSwap& swap) {
  const std::string& old_payload = meta.payload;
  if (old_payload.size() < 4) return xml_not_found();
  const std::size_t b = children_start(old_payload);
  auto boxes = parse_nodes(std::string_view(old_payload).substr(b));
  if (!boxes) return boxes.failure();
  Node* ilst = first_of(*boxes, keys::ilst);
  if (!ilst) return xml_not_found();
  auto replaced = swap_in_items(*ilst, swap);
  if (!replaced) return replaced.failure();
  if (*replaced == 0) return xml_not_found();
  const std::string head = old_payload.substr(0, b);
  std::string payload = written(head, *boxes);
  keep_size_with_free(payload, head, *boxes, old_payload.size());
  Node out = meta;
  out.payload = std::move(payload);
  return out;
}

}  // namespace mov
