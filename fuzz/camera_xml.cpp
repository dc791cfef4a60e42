// Camera XML on any text: the element, attribute and item readers, the
// camera fields from a container tag and from a sidecar file beside a
// clip, and the Panasonic rewrite for a part.
#include "scratch.h"

#include "base/json.h"
#include "export/panasonic.h"
#include "media/camera_xml.h"

#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto xml = fuzzing::as_text(data, size);
  (void)media::xml_tag(xml, "ModelName");
  (void)media::xml_attr(xml, "Device", "manufacturer");
  (void)media::xml_item(xml, "CaptureGammaEquation");

  json::Value tags = json::Value::object();
  tags["com.panasonic.Semi-Pro.metadata.xml"] = std::string(xml);
  tags["com.apple.quicktime.make"] = std::string(xml.substr(0, 16));
  (void)media::camera_from_tags(tags);

  (void)fuzzing::write_scratch("C0001M01.XML", xml);
  media::Camera camera;
  media::add_sidecar_camera(camera, fuzzing::scratch_path("C0001.MXF"));

  for (double seconds : {0.0, 4.0, 1e-9, 3600.5, 1e300})
    for (const auto& start : {std::optional<std::string>{}, std::optional<std::string>{"01:00:00;02"}})
      (void)export_::panasonic_xml_for_part(seconds, xml, start);
  return 0;
}
