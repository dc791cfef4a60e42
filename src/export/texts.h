// Every text of the export engine that a user can see, in one place.
#pragma once

#include <string_view>

namespace export_::texts {

// How the strict job reader names the job's records in its complaints
// (the complaints themselves are base/strict_json.h's).
inline constexpr std::string_view struct_export_job = "struct ExportJob";
inline constexpr std::string_view struct_part_job = "struct PartJob";
inline constexpr std::string_view export_job_elements = "struct ExportJob with 3 elements";
// The count matches the five values self_test gives a PartJob; a field added to the record changes
// it.
inline constexpr std::string_view part_job_elements = "struct PartJob with 5 elements";
inline constexpr std::string_view malformed_json = "the job is not valid JSON: {}";

// The pipeline.
inline constexpr std::string_view no_video_track = "No video track";
inline constexpr std::string_view could_not_create_folder = "Could not create the folder: {}";
inline constexpr std::string_view could_not_create_file = "Could not create the file: {}";
inline constexpr std::string_view would_replace_original =
    "The output would replace the original. Choose another folder.";
inline constexpr std::string_view source_changed = "The original was removed or changed during the export";
// The system's file calls take a path only up to its first NUL, so such a name would silently be
// cut short.
inline constexpr std::string_view nul_in_path =
    "The part's file name or a path contains a NUL character; no file can be named that way";
// {} seconds, then "earlier" or "later".
inline constexpr std::string_view pictures_read_elsewhere =
    "ffmpeg reads this clip's pictures {} s {} than its own index shows them; a part would show them at other "
    "times than the clip does. No part was written.";
inline constexpr std::string_view earlier = "earlier";
inline constexpr std::string_view later = "later";
// The track's number, where its pictures end, where the part starts.
inline constexpr std::string_view pictures_over_before_cut =
    "This clip's picture track {} shows nothing after {} s, and the part starts at {} s: ffmpeg would carry its "
    "last picture into the part, where the clip shows none. No part was written.";

// Packet bytes.
inline constexpr std::string_view file_ends_early = "The file ends before the bytes of a packet";

// The stream copy.
inline constexpr std::string_view could_not_start_ffmpeg = "Could not start ffmpeg: {}";
inline constexpr std::string_view could_not_start_drain =
    "Could not start the thread that reads ffmpeg's messages: {}";
inline constexpr std::string_view cancelled = "Cancelled";
// ffmpeg ended by someone else, or failing without a word on its error output.
inline constexpr std::string_view ffmpeg_ended_by_signal =
    "ffmpeg was ended from outside (signal {}: {}) before the part was complete";
inline constexpr std::string_view ffmpeg_failed_silently = "ffmpeg failed with exit code {} and gave no reason";
inline constexpr std::string_view mxf_sound_first =
    "This MXF clip can't be cut without re-encoding: its sound comes before its first picture, and ffmpeg writes "
    "MXF only from a picture on. No part was written.";


// Post-processing of a written part.
inline constexpr std::string_view panasonic_unknown_layout =
    "The Panasonic camera XML has an unknown layout; the part would describe the whole clip";
inline constexpr std::string_view camera_metadata_not_kept = "The camera's metadata could not be kept: {}";
inline constexpr std::string_view timecode_not_set = "The part's timecode could not be set: {}";
inline constexpr std::string_view picture_end_not_set =
    "The part's pictures could not be ended where the original's end: {}";

// The proof of one stream.
inline constexpr std::string_view track_empty = "{} track is empty in the part";
inline constexpr std::string_view no_data_either = "No data in this stretch of the original either";
// For plain sound the "packet" is a probe of up to 4096 bytes, or one whole sample frame if that
// is longer, taken just before the part's samples first change. This note means no place within a
// second of the expected start holds the same bytes.
inline constexpr std::string_view first_packet_not_found = "The first packet was not found in the original";
inline constexpr std::string_view packets_dont_line_up = "Packets don't line up with the original";
inline constexpr std::string_view original_ended = "The original ended before the copy did";
inline constexpr std::string_view bytes_differ = "Bytes differ from the original";
// For plain sound this is tested first, then missing packets, then packets at other times; only
// the first finding becomes the note.
inline constexpr std::string_view packets_skipped = "{} packet(s) marked to be skipped by players";
inline constexpr std::string_view warm_up_missing =
    "The sound's warm-up packet before the cut is missing; the first moment would decode differently";
inline constexpr std::string_view frames_missing = "{} frame(s) of the original are missing";
// Takes the count, then the stream's kind in lower case: 3 and "Audio" give "3 audio packet(s) of
// the original are missing".
inline constexpr std::string_view packets_missing = "{} {} packet(s) of the original are missing";
inline constexpr std::string_view frames_beyond_cut = "{} frame(s) beyond the cut end";
inline constexpr std::string_view not_on_anchor = "The part doesn't start on an anchor frame";
inline constexpr std::string_view ends_inside_group =
    "The part ends between two keyframes of an original that doesn't say in which order its pictures are shown; "
    "its last pictures may be missing";
inline constexpr std::string_view no_pictures_from =
    "The original has no pictures from {} s on; the file may be damaged";
// In the sample proof both times count from the start of the matched run, not from the start of
// either file: in a part whose first packet is at 0.5 s, a packet at 2.5 s is shown as 2.000.
inline constexpr std::string_view packets_at_other_times =
    "{} packet(s) are at other times than in the original (first: {} s in the part, {} s in the original)";
inline constexpr std::string_view track_lasts = "{} track lasts {} s in the part, {} s in the original";

// The verification of a part.
inline constexpr std::string_view track_missing = "{} track {} is missing from the part";
// One check carries this text however many tracks are extra. Its index is the one after the
// source's last stream, so 2 for a source of two tracks.
inline constexpr std::string_view extra_tracks = "The part has tracks the original doesn't have";
// The note of a check that passes: the track's bytes are not compared, because its timecode was
// set anew. The reading is judged afterwards by check_timecode.
inline constexpr std::string_view timecode_rebased =
    "Set to the part's own start; checked against the original below";
// The distance without its direction, to a tenth of a millisecond: sound at an offset of 0.5425 s
// against a picture at 0.5 s gives 42.5. It is set only on sound that passed its other checks.
inline constexpr std::string_view sound_shifted = "Sound is shifted against the picture by {} ms";
inline constexpr std::string_view camera_metadata_differs = "Camera metadata differs from the original: {}";
// Goes into the placeholder of timecode_wrong, hence the small first letter. A transport stream
// without timecode doesn't get it.
inline constexpr std::string_view part_has_no_timecode = "the part has no timecode";
// Takes the frame number counted from 1, the part's reading, the source's reading and a detail
// that is empty when the readings differ. The full stop is here because timecode_wrong adds none.
inline constexpr std::string_view frame_reads = "frame {} reads {}, the original has {}{}.";
// Used when both readings look alike but the counters behind them differ, as 25 at 25 fps and 30
// at 30 fps both read one second. The leading space joins it to the sentence in frame_reads.
inline constexpr std::string_view frame_count_detail = " (count {} at {} fps{}, original count {} at {} fps{})";
// Follows "fps" directly, so it brings its own space; without drop frame an empty string takes its
// place.
inline constexpr std::string_view drop_word = " drop";
// The part's start comes first, then the source's start moved on by the cut: at 25 fps a cut from
// 2 s expects a start 50 frames later.
inline constexpr std::string_view mxf_header_starts = "the MXF header starts at {}, expected {}";
inline constexpr std::string_view timecode_wrong = "Timecode in the part is wrong: {}";
// Lengths are in frames, or in samples for sound: 2 s at 25 fps is 50 for a picture track and
// 96000 for sound at 48000 Hz. The last number is worked out from the cut, not read from the file.
inline constexpr std::string_view track_length = "The MXF header gives track {} a length of {}, the part has {}";
// The first placeholder takes the_part or a track_named text. Lengths slightly past the cut are
// let through: at 25 fps a picture track cut at 10 s may say up to 10.041 s, a frame and a
// millisecond more, and a part reaching its source's end may get further room. If several run
// past, the last one judged is reported.
inline constexpr std::string_view lasts_past_cut = "{} says it lasts {} s, the cut {} s";
inline constexpr std::string_view the_part = "The part";
// Takes the kind and the stream's index plus one, so the sound stream at index 1 is "Audio track
// 2".
inline constexpr std::string_view track_named = "{} track {}";
inline constexpr std::string_view index_differs = "The part's frame index differs from the original's";
inline constexpr std::string_view packages_differ = "The part's content packages differ from the original's";
// Each pair is the part's count, then the source's. A part GStreamer can't read counts as having
// no tracks, and a source it can't read gives no finding.
inline constexpr std::string_view census_differs =
    "GStreamer doesn't see the same tracks as in the original (video {} of {}, audio {} of {})";

// The run.
inline constexpr std::string_view on_camera_card =
    "The chosen folder is on a camera card. Save the parts to another drive, so the card stays exactly as the "
    "camera wrote it.";
inline constexpr std::string_view already_running = "An export is already running.";

// The self-test.
inline constexpr std::string_view selftest_usage = "KELVANE_SELFTEST must be source|in|out|outdir";
// Filled with the probe's own error; self_test then answers 1 without starting the export.
inline constexpr std::string_view selftest_probe_failed = "probe failed: {}";

}  // namespace export_::texts
