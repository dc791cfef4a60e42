// The names this module looks up in what others write: ffprobe's JSON
// description, camera XML and the sidecar files a camera leaves on a card.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace media::keys {

// ffprobe -show_format -show_streams -of json
inline constexpr std::string_view format = "format";
inline constexpr std::string_view streams = "streams";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view duration = "duration";
inline constexpr std::string_view size = "size";
inline constexpr std::string_view bit_rate = "bit_rate";
inline constexpr std::string_view format_name = "format_name";
inline constexpr std::string_view format_long_name = "format_long_name";
inline constexpr std::string_view operational_pattern_ul = "operational_pattern_ul";
inline constexpr std::string_view creation_time = "creation_time";
inline constexpr std::string_view timecode = "timecode";
inline constexpr std::string_view nb_frames = "nb_frames";
inline constexpr std::string_view start_time = "start_time";
inline constexpr std::string_view codec_type = "codec_type";
inline constexpr std::string_view codec_name = "codec_name";
inline constexpr std::string_view codec_long_name = "codec_long_name";
inline constexpr std::string_view codec_tag_string = "codec_tag_string";
inline constexpr std::string_view disposition = "disposition";
inline constexpr std::string_view attached_pic = "attached_pic";
inline constexpr std::string_view profile = "profile";
inline constexpr std::string_view width = "width";
inline constexpr std::string_view height = "height";
inline constexpr std::string_view sample_aspect_ratio = "sample_aspect_ratio";
inline constexpr std::string_view display_aspect_ratio = "display_aspect_ratio";
inline constexpr std::string_view pix_fmt = "pix_fmt";
inline constexpr std::string_view bits_per_raw_sample = "bits_per_raw_sample";
inline constexpr std::string_view bits_per_sample = "bits_per_sample";
inline constexpr std::string_view avg_frame_rate = "avg_frame_rate";
inline constexpr std::string_view r_frame_rate = "r_frame_rate";
inline constexpr std::string_view field_order = "field_order";
inline constexpr std::string_view color_primaries = "color_primaries";
inline constexpr std::string_view color_transfer = "color_transfer";
inline constexpr std::string_view color_space = "color_space";
inline constexpr std::string_view color_range = "color_range";
inline constexpr std::string_view has_b_frames = "has_b_frames";
inline constexpr std::string_view channels = "channels";
inline constexpr std::string_view sample_rate = "sample_rate";

// codec_type / codec_name / codec_tag_string values
inline constexpr std::string_view type_video = "video";
inline constexpr std::string_view type_audio = "audio";
inline constexpr std::string_view type_data = "data";
inline constexpr std::string_view tag_tmcd = "tmcd";
inline constexpr std::string_view codec_bin_data = "bin_data";
inline constexpr std::string_view codec_smpte_436m = "smpte_436m_anc";
inline constexpr std::string_view codec_prores = "prores";

// Colour tags that setparams is not given: it is told "unknown" instead.
inline constexpr std::string_view colour_unknown = "unknown";
inline constexpr std::array<std::string_view, 3> colour_unusable = {"unknown", "reserved", "gbr"};

// QuickTime tags of the format
inline constexpr std::string_view qt_make = "com.apple.quicktime.make";
inline constexpr std::string_view qt_model = "com.apple.quicktime.model";
// A container tag whose key ends so holds camera XML (Panasonic's
// "com.panasonic.Semi-Pro.metadata.xml").
inline constexpr std::string_view camera_xml_key_suffix = "metadata.xml";
inline constexpr std::string_view xml_declaration = "<?xml";

// Camera XML in a container tag: elements
inline constexpr std::string_view xml_manufacturer = "Manufacturer";
inline constexpr std::string_view xml_model_name = "ModelName";
inline constexpr std::string_view xml_capture_gamma = "CaptureGamma";
inline constexpr std::string_view xml_capture_gamut = "CaptureGamut";
inline constexpr std::string_view xml_iso = "ISOSensitivity";
inline constexpr std::string_view xml_white_balance = "WhiteBalanceColorTemperature";
inline constexpr std::string_view xml_codec = "Codec";

// Sony NonRealTimeMeta sidecar: elements, attributes and items
inline constexpr std::string_view nrt_device = "Device";
inline constexpr std::string_view nrt_manufacturer = "manufacturer";
inline constexpr std::string_view nrt_model_name = "modelName";
inline constexpr std::string_view nrt_video_frame = "VideoFrame";
inline constexpr std::string_view nrt_video_codec = "videoCodec";
inline constexpr std::string_view nrt_gamma_item = "CaptureGammaEquation";
inline constexpr std::string_view nrt_primaries_item = "CaptureColorPrimaries";
inline constexpr std::string_view nrt_end_tag = "</NonRealTimeMeta>";

// Sidecar names tried next to a clip, each filled with the clip's stem.
inline constexpr std::array<std::string_view, 4> sidecar_names = {"{}M01.XML", "{}M01.xml", "{}.XML", "{}.xml"};

// A camera card: the thumbnail folders beside the clip folder, in the order
// tried, and the thumbnail names, each filled with the clip's stem.
inline constexpr std::array<std::string_view, 3> thumbnail_folders = {"Thmbnl", "THMBNL", "thmbnl"};
inline constexpr std::array<std::string_view, 2> thumbnail_names = {"{}T01.JPG", "{}T01.jpg"};

// Clip discovery: the extensions kept and the folders not entered below
// the chosen one, both compared lower-cased.
inline constexpr std::array<std::string_view, 6> clip_extensions = {"mov", "mp4", "m4v", "mxf", "mts", "m2ts"};
inline constexpr std::array<std::string_view, 4> skipped_folders = {"sub", "proxy", "proxies", "thmbnl"};

// MXF operational pattern labels: the third group of the UL names the
// family (SMPTE 377M).
inline constexpr std::string_view op_family = "0d010201";

}  // namespace media::keys
