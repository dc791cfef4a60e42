/*
 * Builds a camera record from two sources of metadata, the earlier one taking priority.
 * camera_from_tags creates the record from the container's tags, and add_sidecar_camera then fills
 * its gaps from an XML file beside the clip, so it runs second. A missing field stays an empty
 * optional all the way, which is how a later source tells a gap from a value. Tag XML is read by
 * element content through xml_tag, sidecar XML by attribute values through xml_attr and xml_item.
 */
#include "media/camera_xml.h"

#include "base/paths.h"
#include "base/text.h"
#include "media/files.h"
#include "media/keys.h"
#include "media/paths.h"
#include "media/reading.h"
#include "media/texts.h"

#include <fmt/format.h>

#include <map>

namespace media {

namespace {

// Unicode White_Space as UTF-8: the camera XML may pad values with
// no-break or ideographic spaces.
std::size_t white_space_prefix(std::string_view s) {
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // The result is the byte length of the white-space character at the front, 0 when there is none;
  // front() below needs a non-empty view.
  if (s.empty()) return 0;
  const char c = s.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  return 0;
}

std::size_t white_space_suffix(std::string_view s) {
  // The longest entry has three bytes, so longer tails need no try. The match must cover the whole
  // tail: for "x" plus C2 A0, n=1 sees a lone A0 and fails, n=2 matches.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (white_space_prefix(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// Returns a view into the caller's bytes, valid only as long as they are; all-space input gives an
// empty view.
std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

// Includes the opening quote, so a match position plus the key's size is the value's first byte.
std::string quoted_key(std::string_view name) { return std::string(name) + "=\""; }

// Either sign is enough: the key's ending, or a value that begins with an XML declaration after
// trimming.
bool is_camera_xml(const std::string& key, const std::string& value) {
  if (key.ends_with(keys::camera_xml_key_suffix)) return true;
  return trim_unicode(value).starts_with(keys::xml_declaration);
}

// Assigns each field even when its element is absent, so a second document replaces the first
// one's values instead of merging with them.
void read_tag_xml(Camera& c, std::string_view xml) {
  c.make = xml_tag(xml, keys::xml_manufacturer);
  c.model = xml_tag(xml, keys::xml_model_name);
  c.gamma = xml_tag(xml, keys::xml_capture_gamma);
  c.gamut = xml_tag(xml, keys::xml_capture_gamut);
  c.iso = xml_tag(xml, keys::xml_iso);
  c.white_balance = xml_tag(xml, keys::xml_white_balance);
  c.codec = xml_tag(xml, keys::xml_codec);
  c.source = std::string(texts::camera_in_file);
}

// An empty string counts as present; only a field without a value is filled.
void fill(std::optional<std::string>& field, std::optional<std::string> value) {
  if (!field) field = std::move(value);
}

}  // namespace

std::optional<Sidecar> sidecar_xml(const std::string& clip_path) {
  const auto stem = file_stem(clip_path);
  if (!stem) return std::nullopt;
  const auto folder = parent_folder(clip_path);
  if (!folder) return std::nullopt;
  for (auto pattern : keys::sidecar_names) {
    const std::string path = paths::join_path(*folder, fmt::format(fmt::runtime(pattern), *stem));
    auto bytes = read_small_regular_file(path, max_sidecar_bytes);
    // A candidate that cannot be read or is not valid UTF-8 does not end the search; the next name
    // is tried.
    if (bytes && text::is_valid_utf8(*bytes)) return Sidecar{path, std::move(*bytes)};
  }
  return std::nullopt;
}

std::optional<std::string> xml_tag(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name);
  std::size_t from = 0;
  for (;;) {
    const auto at = xml.find(open, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t after = at + open.size();
    // The name must end here, or "<Codec" would also match "<CodecName>". After such a longer name
    // the search goes on behind it.
    if (after < xml.size() && (xml[after] == ' ' || xml[after] == '>')) {
      const auto gt = xml.find('>', after);
      if (gt == std::string_view::npos) return std::nullopt;
      // Content ends at the next "<" of any kind, so an element that opens directly with a child
      // counts as empty.
      const auto lt = xml.find('<', gt + 1);
      if (lt == std::string_view::npos) return std::nullopt;
      auto content = trim_unicode(xml.substr(gt + 1, lt - gt - 1));
      if (content.empty()) return std::nullopt;
      return std::string(content);
    }
    from = after;
  }
}

std::optional<std::string> xml_attr(std::string_view xml, std::string_view element, std::string_view attribute) {
  const auto lt = xml.find("<" + std::string(element));
  if (lt == std::string_view::npos) return std::nullopt;
  const auto gt = xml.find('>', lt);
  if (gt == std::string_view::npos) return std::nullopt;
  // Cutting at ">" keeps the search inside this tag, so an attribute of a later element is not
  // picked up.
  const auto start_tag = xml.substr(lt, gt - lt);
  const std::string key = quoted_key(attribute);
  const auto at = start_tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto value_from = at + key.size();
  const auto end = start_tag.find('"', value_from);
  if (end == std::string_view::npos) return std::nullopt;
  // Unlike xml_tag, this neither trims nor rejects an empty value: attribute="" gives an empty
  // string.
  return std::string(start_tag.substr(value_from, end - value_from));
}

// Looks for the value attribute after the name attribute: name="CaptureGammaEquation" value="x"
// gives "x".
std::optional<std::string> xml_item(std::string_view xml, std::string_view name) {
  const auto at = xml.find(quoted_key("name") + std::string(name) + "\"");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string key = quoted_key("value");
  const auto value_at = xml.find(key, at);
  if (value_at == std::string_view::npos) return std::nullopt;
  const auto value_from = value_at + key.size();
  const auto end = xml.find('"', value_from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(xml.substr(value_from, end - value_from));
}

Camera camera_from_tags(const json::Value& tags) {
  Camera c;
  if (!tags.is_object()) return c;
  // Byte order of keys; the parser already kept the last of repeated keys.
  std::map<std::string, std::string> texts_by_key;
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (it.value().is_string()) texts_by_key[it.key()] = it.value().get<std::string>();
  // With several XML tags, the last key in byte order decides all the fields read from XML.
  for (const auto& [key, value] : texts_by_key)
    if (is_camera_xml(key, value)) read_tag_xml(c, value);
  // The QuickTime tags only stand in for a make or model the XML did not give, and leave the
  // source as it was.
  if (!c.make) c.make = text_at(tags, keys::qt_make);
  if (!c.model) c.model = text_at(tags, keys::qt_model);
  return c;
}

// ISO and white balance are not looked up here, so they keep what the tags gave.
void add_sidecar_camera(Camera& c, const std::string& clip_path) {
  const auto sidecar = sidecar_xml(clip_path);
  if (!sidecar) return;
  const std::string_view xml = sidecar->text;
  fill(c.make, xml_attr(xml, keys::nrt_device, keys::nrt_manufacturer));
  fill(c.model, xml_attr(xml, keys::nrt_device, keys::nrt_model_name));
  fill(c.gamma, xml_item(xml, keys::nrt_gamma_item));
  fill(c.gamut, xml_item(xml, keys::nrt_primaries_item));
  fill(c.codec, xml_attr(xml, keys::nrt_video_frame, keys::nrt_video_codec));
  const auto name = file_name(sidecar->path).value_or("");
  // Set even if no field above was filled. The name goes through utf8_lossy because paths are raw
  // bytes while records hold text.
  c.source = fmt::format(fmt::runtime(texts::camera_sidecar), text::utf8_lossy(name));
}

}  // namespace media
