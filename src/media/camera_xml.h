// Camera metadata from camera XML: in a container tag, in the QuickTime
// make/model tags, and in the sidecar XML file a camera writes next to
// the clip. The readers are plain text searches with exact case: no
// entity decoding, no namespaces, no comments or CDATA.
#pragma once

#include "base/json.h"
#include "media/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

struct Sidecar {
  std::string path;
  std::string text;
};

// Sidecars and camera thumbnails are read only when they are regular
// files of at most this size.
inline constexpr std::uint64_t max_sidecar_bytes = 16u * 1024 * 1024;

// The first of "{stem}M01.XML", "{stem}M01.xml", "{stem}.XML", "{stem}.xml"
// beside the clip that is a regular file of at most 16 MiB and valid UTF-8.
std::optional<Sidecar> sidecar_xml(const std::string& clip_path);

// The trimmed content of the first element `name` (nothing when empty).
std::optional<std::string> xml_tag(std::string_view xml, std::string_view name);
// Attribute `attribute` of the first start tag of `element`.
std::optional<std::string> xml_attr(std::string_view xml, std::string_view element, std::string_view attribute);
// The value attribute of the element whose name attribute is `name`.
std::optional<std::string> xml_item(std::string_view xml, std::string_view name);

// Camera fields from the format's tags (camera XML in a tag, then the
// QuickTime make and model); tags may be null.
Camera camera_from_tags(const json::Value& tags);
// Fills what is still missing from the clip's sidecar, which also becomes
// the source whenever there is one.
void add_sidecar_camera(Camera& camera, const std::string& clip_path);

}  // namespace media
