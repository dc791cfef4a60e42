// The module's user-visible texts, in the product's fixed wording.
#pragma once

#include <string_view>

namespace mxf::texts {

// Each constant views a string literal, which lives as long as the program, so a view can be kept
// or returned without copying the text. Because they are inline, source files that include this
// header share one object per name.
inline constexpr std::string_view unexpected_end = "Unexpected end of file";
// The {} is a format placeholder, here and in bad_length: with 4096 as its argument the text reads
// "No MXF key at byte 4096". Adding or removing a placeholder changes how many arguments the text
// needs.
inline constexpr std::string_view no_mxf_key = "No MXF key at byte {}";
inline constexpr std::string_view bad_length = "Bad length at byte {}";
inline constexpr std::string_view no_header_partition = "Not an MXF file with a header partition";
inline constexpr std::string_view frames_not_in_header =
    "Unsupported MXF layout (frames are not in the header partition)";
inline constexpr std::string_view more_than_one_body = "Unsupported MXF layout (more than one body partition)";
inline constexpr std::string_view no_footer = "Footer partition not found";
inline constexpr std::string_view footer_not_empty = "Unsupported MXF layout (metadata or index in the footer)";
inline constexpr std::string_view no_primer = "Primer pack not found";
inline constexpr std::string_view constant_size_index = "Constant-size index; not a camera layout";
inline constexpr std::string_view segments_out_of_order = "Index segments out of order";
inline constexpr std::string_view unexpected_in_index = "Unexpected data in the index area";
inline constexpr std::string_view no_index = "No frame index found";
inline constexpr std::string_view empty_index = "Empty frame index";

inline constexpr std::string_view nothing_to_cut = "Nothing to cut";
inline constexpr std::string_view header_metadata_unreadable = "Header metadata could not be read";
inline constexpr std::string_view clip_length_not_found = "The clip length was not found in the MXF header";
// The placeholder takes one of the xml_reason texts. With no_padding the message reads "The camera
// XML could not be updated for the part (no padding after the XML); it would describe the whole
// clip".
inline constexpr std::string_view camera_xml_not_updated =
    "The camera XML could not be updated for the part ({}); it would describe the whole clip";
inline constexpr std::string_view index_segment_too_large = "Index segment too large";
inline constexpr std::string_view index_does_not_fit = "New index does not fit";
inline constexpr std::string_view could_not_create = "Could not create the file: {}";
inline constexpr std::string_view cancelled = "Cancelled";

// Reasons inside camera_xml_not_updated.
namespace xml_reason {
// The reasons are fragments without a capital or a full stop, because they land between the
// parentheses of a longer sentence.
inline constexpr std::string_view unknown = "unknown XML";
inline constexpr std::string_view outside_metadata = "XML outside the metadata";
inline constexpr std::string_view item_not_found = "XML item not found";
inline constexpr std::string_view too_large = "XML too large";
inline constexpr std::string_view no_padding = "no padding after the XML";
inline constexpr std::string_view not_enough_padding = "not enough padding";
inline constexpr std::string_view size_mismatch = "size mismatch";
}  // namespace xml_reason

// This text and the two after it are whole sentences that carry their own full stop, so nothing
// that follows them needs to add one.
inline constexpr std::string_view not_h264 = "This Long GOP format can't be cut exactly yet (only H.264 is supported).";
inline constexpr std::string_view no_clean_start = "No clean start (IDR picture) before the In point.";
inline constexpr std::string_view frames_not_matched = "The part's frames can't be matched to the stored frames.";

}  // namespace mxf::texts
