#include "avcheck/avcheck.h"

#include <gst/gst.h>

#include "base/num.h"
#include "base/text.h"
#include "tools/tools.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace avcheck {

namespace {

std::once_flag REGISTER;

// A census reads only as far as the demuxer needs to announce its streams;
// the limit is for a file whose streams never start, well inside the
// child's own.
constexpr GstClockTime census_timeout = 20 * GST_SECOND;
constexpr GstClockTime bus_poll = 50 * GST_MSECOND;

void init_once() {
  std::call_once(REGISTER, [] { gst_init(nullptr, nullptr); });
}

struct Announced {
  GstElement* pipeline = nullptr;
  std::mutex lock;
  TrackCounts counts;
  std::uint32_t streams = 0;
  std::atomic<bool> all_announced{false};
};

void count_caps(Announced& census, GstCaps* caps) {
  std::string_view kind;
  if (caps && gst_caps_get_size(caps) > 0) kind = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  std::lock_guard guard(census.lock);
  ++census.streams;
  if (kind.starts_with("video/")) ++census.counts.video;
  if (kind.starts_with("audio/")) ++census.counts.audio;
}

// parsebin adds the pads of all the streams it has found in one go and
// only then lets data through them; it never says "no more pads". So the
// first buffer at any sink means every stream is announced. That pad is
// then held (until the pipeline is stopped): nothing more of the file is
// read, which would otherwise go on to its end.
GstPadProbeReturn on_first_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto& census = *static_cast<Announced*>(data);
  if (!census.all_announced.exchange(true)) {
    // Wakes the waiting loop at once.
    gst_element_post_message(census.pipeline, gst_message_new_application(GST_OBJECT(census.pipeline),
                                                                          gst_structure_new_empty("announced")));
  }
  return GST_PAD_PROBE_OK;
}

// Every stream the demuxer announces ends in a sink of its own.
void on_pad_added(GstElement* parser, GstPad* pad, gpointer data) {
  auto& census = *static_cast<Announced*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  count_caps(census, caps);
  if (caps) gst_caps_unref(caps);

  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!sink) return;
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  GstElement* bin = GST_ELEMENT(gst_element_get_parent(parser));
  if (!bin) {
    gst_object_unref(sink);
    return;
  }
  gst_bin_add(GST_BIN(bin), sink);
  gst_object_unref(bin);
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(sink_pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                               GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    on_first_buffer, &census, nullptr);
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

// A stream without a parser is still a stream the file carries.
void on_unknown_type(GstElement*, GstPad*, GstCaps* caps, gpointer data) {
  count_caps(*static_cast<Announced*>(data), caps);
}

// Runs the pipeline until every stream is announced, the file ends, or it
// fails; true when the streams can be trusted.
bool run_until_announced(GstElement* pipeline, Announced& census) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  bool trusted = false;
  for (GstClockTime waited = 0; waited < census_timeout; waited += bus_poll) {
    if (census.all_announced) {
      trusted = true;
      break;
    }
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, bus_poll, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION));
    if (!msg) continue;
    const auto type = GST_MESSAGE_TYPE(msg);
    gst_message_unref(msg);
    if (type == GST_MESSAGE_APPLICATION) continue;
    const bool eos = type == GST_MESSAGE_EOS;
    // At the end of the file every stream it has was seen; an error before
    // the demuxer announced them all leaves the answer open.
    trusted = eos || census.all_announced;
    break;
  }
  gst_object_unref(bus);
  return trusted;
}

}  // namespace

Census tracks_here(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  init_once();

  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  GstElement* parser = gst_element_factory_make("parsebin", nullptr);
  if (!pipeline || !source || !parser) {
    for (GstElement* e : {pipeline, source, parser})
      if (e) gst_object_unref(e);
    return std::nullopt;
  }
  g_object_set(source, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, parser, nullptr);
  Announced census;
  census.pipeline = pipeline;
  Census answer;
  if (gst_element_link(source, parser)) {
    g_signal_connect(parser, "pad-added", G_CALLBACK(on_pad_added), &census);
    g_signal_connect(parser, "unknown-type", G_CALLBACK(on_unknown_type), &census);
    const bool trusted = run_until_announced(pipeline, census);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    std::lock_guard guard(census.lock);
    if (trusted && census.streams > 0) answer = census.counts;
  }
  gst_object_unref(pipeline);
  return answer;
}

std::string answer_line(const Census& counts) {
  if (!counts) return "-";
  return std::to_string(counts->video) + " " + std::to_string(counts->audio);
}

Census read_answer(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto video = num::parse_u64(line.substr(0, space));
  auto audio = num::parse_u64(line.substr(space + 1));
  if (!video || !audio || *video > UINT32_MAX || *audio > UINT32_MAX) return std::nullopt;
  return TrackCounts{static_cast<std::uint32_t>(*video), static_cast<std::uint32_t>(*audio), 0};
}

std::vector<Census> tracks_with(const std::string& helper, const std::vector<std::string>& paths,
                                std::chrono::milliseconds limit) {
  std::vector<Census> answers(paths.size());
  // A path with a NUL can't be handed to a child; the others still can.
  std::vector<std::size_t> asked;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].find('\0') != std::string::npos) continue;
    asked.push_back(i);
    args.push_back(paths[i]);
  }
  if (args.empty()) return answers;
  auto run = tools::run_limited(helper, args, limit);
  if (!run) return answers;
  // Every whole line is the answer for its file, written once known; a
  // child that died later still answered those.
  auto lines = text::split_lines(run->output);
  if (!run->output.empty() && run->output.back() != '\n') lines.pop_back();
  for (std::size_t k = 0; k < lines.size() && k < asked.size(); ++k) answers[asked[k]] = read_answer(lines[k]);
  return answers;
}

std::vector<Census> tracks_of(const std::vector<std::string>& paths) {
  auto helper = tools::locate(helper_name);
  if (!helper) return std::vector<Census>(paths.size());
  return tracks_with(*helper, paths, limit_per_file * static_cast<int>(std::max<std::size_t>(paths.size(), 1)));
}

Census tracks(const std::string& path) { return tracks_of({path}).front(); }

}  // namespace avcheck
