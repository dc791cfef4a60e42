// Faults from outside while parts are exported: a full disk, the
// destination folder or the source removed, ffmpeg killed or ended by
// someone else, a cancel in each phase, and the application itself ended
// with SIGTERM. Each must give a failed part with a clear text, leave no
// file behind, never write the source, end every ffmpeg it started, and
// leave the engine ready: the next part or run works.
//
// Real ffmpeg and ffprobe on clips made here, real files on disk; a fault
// that must land while ffmpeg writes is put in while ffmpeg waits, stopped
// by itself right after its first write into the part, and only then is it
// let go on: the copy cannot end before the fault, however busy the machine.
#include "export/run.h"
#include "export/state.h"
#include "faults/processes.h"
#include "fixtures/mxf_camera.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using export_::ExportJob;
using export_::PartJob;
using export_::PartResult;

enum class Route { mp4, mts, native_mxf };

const char* route_name(Route r) {
  switch (r) {
    case Route::mp4: return "mp4";
    case Route::mts: return "mts";
    case Route::native_mxf: return "native_mxf";
  }
  return "?";
}

std::vector<std::string> av_clip(double seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
          "ultrafast", "-g", "25"};
}

// A clip long enough that its copy is still being written when ffmpeg is
// caught (20 s: about 1500 packets), or a camera MXF clip (10 s) that is cut
// natively.
fs::path make_source(Route route, const fs::path& dir) {
  fs::path path;
  auto args = av_clip(20);
  switch (route) {
    case Route::mp4:
      path = dir / "A001.mp4";
      args.insert(args.end(), {"-c:a", "aac", path.string()});
      break;
    case Route::mts:
      path = dir / "00001.MTS";
      args.insert(args.end(), {"-c:a", "ac3", "-f", "mpegts", path.string()});
      break;
    case Route::native_mxf: {
      path = dir / "C0001.MXF";
      fx::CameraOptions o;
      o.frame_count = 250;
      fx::write_camera(o, path);
      return path;
    }
  }
  EXPECT_TRUE(support::make_clip(args));
  return path;
}

// A small, ordinary clip for the run after a fault.
fs::path make_next_source(const fs::path& dir) {
  auto path = dir / "next.mp4";
  auto args = av_clip(2);
  args.insert(args.end(), {"-c:a", "aac", path.string()});
  EXPECT_TRUE(support::make_clip(args));
  return path;
}

std::string dump(const PartResult& r) { return json::dump(export_::to_json(r)); }

// The engine's process-wide state after a part: nothing being written,
// no ffmpeg of ours alive.
void expect_engine_at_rest() {
  EXPECT_TRUE(faults::live_children(::getpid(), "ffmpeg").empty()) << "an ffmpeg was left running";
  std::lock_guard<std::mutex> hold(export_::CURRENT_OUTPUT.lock);
  EXPECT_FALSE(export_::CURRENT_OUTPUT.path.has_value());
}

// A failed part as the user must see it: the text, no file kept, nothing
// left in the folder.
void expect_failed_cleanly(const PartResult& r, const std::string& text, const fs::path& out) {
  EXPECT_FALSE(r.ok) << dump(r);
  ASSERT_TRUE(r.error.has_value()) << dump(r);
  EXPECT_NE(*r.error, "") << "a failure without a text: " << dump(r);
  // `text` may name several texts, separated by "|": any one of them.
  bool found = false;
  for (std::size_t from = 0; from <= text.size();) {
    const auto bar = std::min(text.find('|', from), text.size());
    found = found || r.error->find(text.substr(from, bar - from)) != std::string::npos;
    from = bar + 1;
  }
  EXPECT_TRUE(found) << "wanted \"" << text << "\" in: " << dump(r);
  EXPECT_FALSE(r.output.has_value()) << dump(r);
  EXPECT_EQ(faults::files_below(out), std::vector<fs::path>{}) << "a half-written part was left";
}

// The run after a fault: a short part of an intact clip into the same
// folder is written, proved and kept, and it is the folder's only file.
void expect_next_run_works(const fs::path& next, const fs::path& out) {
  const auto before = support::file_digest(next);
  auto results = export_::export_parts(app::Handle{}, ExportJob{{PartJob{"next", next.string(), 0, 1, ""}}, out.string(), 0});
  ASSERT_TRUE(results.has_value()) << results.error();
  ASSERT_EQ(results->size(), 1u);
  const auto& r = results->front();
  EXPECT_TRUE(r.ok) << dump(r);
  ASSERT_TRUE(r.output.has_value());
  EXPECT_EQ(faults::files_below(out), std::vector<fs::path>{fs::path(*r.output)});
  EXPECT_EQ(support::file_digest(next), before) << "the source was written";
  expect_engine_at_rest();
}

// A tmpfs of the given size, or nothing when this process may not mount.
struct SmallDisk {
  SmallDisk(const fs::path& at, std::uint64_t bytes) : path(at) {
    fs::create_directories(at);
    mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  fs::path path;
  bool mounted = false;
};

// ---------------------------------------------------------------------------
// A full disk: the first part does not fit, the second does. The second
// part is written only when the first one's bytes were given back.

struct DiskCase {
  Route route;
  double small_part_end;  // seconds: a part that fits once the failed one is gone
  std::uint64_t disk_bytes;  // 0: 60% of the source
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << route_name(c.route); }

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, FailsThePartAndTheNextPartFits) {
  const auto& c = GetParam();
  support::TempDir dir;
  const auto source = make_source(c.route, dir.path);
  const auto digest = support::file_digest(source);
  const std::uint64_t size = c.disk_bytes ? c.disk_bytes : fs::file_size(source) * 6 / 10;
  SmallDisk disk(dir / "disk", size);
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root or CAP_SYS_ADMIN)";
  const auto out = disk.path / "parts";
  auto results = export_::export_parts(
      app::Handle{}, ExportJob{{PartJob{"whole", source.string(), 0, 1000, ""},
                                PartJob{"small", source.string(), 0, c.small_part_end, ""}},
                               out.string(), 0});
  ASSERT_TRUE(results.has_value()) << results.error();
  ASSERT_EQ(results->size(), 2u);
  const auto& whole = (*results)[0];
  const auto& small = (*results)[1];
  EXPECT_FALSE(whole.ok) << dump(whole);
  ASSERT_TRUE(whole.error.has_value()) << dump(whole);
  EXPECT_NE(whole.error->find("No space left on device"), std::string::npos) << dump(whole);
  EXPECT_FALSE(whole.output.has_value());
  EXPECT_TRUE(small.ok) << dump(small);
  ASSERT_TRUE(small.output.has_value());
  EXPECT_EQ(faults::files_below(out), std::vector<fs::path>{fs::path(*small.output)});
  EXPECT_EQ(support::file_digest(source), digest) << "the source was written";
  expect_engine_at_rest();
}

INSTANTIATE_TEST_SUITE_P(Routes, FullDisk,
                         ::testing::Values(DiskCase{Route::mp4, 1, 0}, DiskCase{Route::mts, 1, 0},
                                           DiskCase{Route::native_mxf, 0.4, 0}),
                         [](const auto& info) { return std::string(route_name(info.param.route)); });

// ---------------------------------------------------------------------------
// A fault in one phase of a part.

enum class Fault { remove_destination, remove_source, touch_source, kill_ffmpeg, end_ffmpeg, cancel };

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::remove_destination: return "destination_removed";
    case Fault::remove_source: return "source_removed";
    case Fault::touch_source: return "source_touched";
    case Fault::kill_ffmpeg: return "ffmpeg_killed";
    case Fault::end_ffmpeg: return "ffmpeg_terminated";
    case Fault::cancel: return "cancel";
  }
  return "?";
}

struct PhaseCase {
  Route route;
  std::string phase;  // "prepare", "copy" or "verify"
  Fault fault;
  std::string text;   // in the failed part's error
};
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << route_name(c.route) << " " << c.phase; }

// Does the fault. `ffmpeg` is the stopped ffmpeg of a copy, else -1.
void do_fault(Fault fault, const fs::path& source, const fs::path& out, pid_t ffmpeg) {
  std::error_code ec;
  switch (fault) {
    case Fault::remove_destination: fs::remove_all(out, ec); break;
    case Fault::remove_source: fs::remove(source, ec); break;
    case Fault::touch_source: fs::last_write_time(source, fs::file_time_type::clock::now(), ec); break;
    case Fault::kill_ffmpeg: ::kill(ffmpeg, SIGKILL); break;
    case Fault::end_ffmpeg: ::kill(ffmpeg, SIGTERM); break;
    case Fault::cancel: export_::cancel_export(); break;
  }
  EXPECT_FALSE(ec) << ec.message();
}

// The engine's events on the export thread: the fault is done there on
// the first event of the phase.
struct FaultOnEvent {
  std::function<bool(const json::Value&)> when;
  std::function<void()> fault;
  std::atomic<bool> done{false};
  app::Handle handle() {
    return app::Handle{[this](std::string_view, const json::Value& p) {
      if (!done && when(p) && !done.exchange(true)) fault();
    }};
  }
};

class FaultInPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(FaultInPhase, FailsThePartCleanlyAndTheNextRunWorks) {
  const auto& c = GetParam();
  support::TempDir dir;
  const auto source = make_source(c.route, dir.path);
  const auto next = make_next_source(dir.path);
  const auto digest = support::file_digest(source);
  const auto out = dir / "parts";
  // A second part that a cancel must keep from starting.
  ExportJob job{{PartJob{"a", source.string(), 0, 1000, ""}, PartJob{"b", source.string(), 0, 1, ""}}, out.string(), 0};
  if (c.fault != Fault::cancel) job.parts.pop_back();

  const bool from_outside = c.phase == "copy" && c.route != Route::native_mxf;
  FaultOnEvent on_event;
  // A native cut reports its essence copied before it writes the part's
  // footer and flushes: the fault lands inside the cut.
  on_event.when = [&](const json::Value& p) { return p.contains("phase") && p["phase"] == c.phase; };
  on_event.fault = [&] { do_fault(c.fault, source, out, -1); };
  const app::Handle handle = from_outside ? app::Handle{} : on_event.handle();

  // The copy's ffmpeg waits, stopped after its first write, until the fault
  // is in: a short copy is otherwise over before a busy machine lets the
  // test act.
  std::optional<faults::CopiesStopWhenWritten> stopping;
  if (from_outside) stopping.emplace();
  auto running = std::async(std::launch::async, [&] { return export_::export_parts(handle, job); });
  if (from_outside) {
    auto ffmpeg = faults::wait_for_child(::getpid(), "ffmpeg", 60s);
    ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg never started";
    ASSERT_TRUE(faults::held_after_writing(*ffmpeg, out)) << "ffmpeg ended before it wrote";
    do_fault(c.fault, source, out, *ffmpeg);
    ::kill(*ffmpeg, SIGCONT);
  }
  auto results = running.get();
  stopping.reset();
  ASSERT_TRUE(results.has_value()) << results.error();
  if (!from_outside) {
    EXPECT_TRUE(on_event.done) << "the phase never came";
  }
  ASSERT_EQ(results->size(), 1u) << "a part ran after the cancel";
  expect_failed_cleanly(results->front(), c.text, out);
  if (c.fault != Fault::remove_source) {
    EXPECT_EQ(support::file_digest(source), digest) << "the source was written";
  }
  expect_engine_at_rest();
  expect_next_run_works(next, out);
}

const std::string no_such_file = "No such file or directory";
// The source may go before or after the proof has read it: either its
// reading fails, or the last look finds it gone.
const std::string source_gone = "No such file or directory|The original was removed or changed during the export";
const std::string cancelled = "Cancelled";
const std::string killed = "ffmpeg was ended from outside (signal 9: Killed) before the part was complete";
// ffmpeg ends itself on SIGTERM, with 255 and no message at this log level.
const std::string ended = "ffmpeg failed with exit code 255 and gave no reason";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInPhase,
    ::testing::Values(
        PhaseCase{Route::mp4, "prepare", Fault::cancel, cancelled},
        PhaseCase{Route::native_mxf, "prepare", Fault::cancel, cancelled},
        PhaseCase{Route::mp4, "copy", Fault::cancel, cancelled},
        PhaseCase{Route::mts, "copy", Fault::cancel, cancelled},
        PhaseCase{Route::native_mxf, "copy", Fault::cancel, cancelled},
        PhaseCase{Route::mp4, "verify", Fault::cancel, cancelled},
        PhaseCase{Route::native_mxf, "verify", Fault::cancel, cancelled},
        PhaseCase{Route::mp4, "copy", Fault::kill_ffmpeg, killed},
        PhaseCase{Route::mts, "copy", Fault::kill_ffmpeg, killed},
        PhaseCase{Route::mp4, "copy", Fault::end_ffmpeg, ended},
        PhaseCase{Route::mp4, "copy", Fault::remove_destination, no_such_file},
        PhaseCase{Route::mts, "copy", Fault::remove_destination, no_such_file},
        PhaseCase{Route::native_mxf, "copy", Fault::remove_destination, no_such_file},
        PhaseCase{Route::mp4, "verify", Fault::remove_destination, no_such_file},
        PhaseCase{Route::native_mxf, "verify", Fault::remove_destination, no_such_file},
        PhaseCase{Route::mp4, "copy", Fault::remove_source, source_gone},
        PhaseCase{Route::mts, "copy", Fault::remove_source, source_gone},
        PhaseCase{Route::native_mxf, "copy", Fault::remove_source, source_gone},
        PhaseCase{Route::mp4, "verify", Fault::remove_source, source_gone},
        PhaseCase{Route::native_mxf, "verify", Fault::remove_source, source_gone},
        // Same bytes, but no longer the file as it was when the proof began.
        PhaseCase{Route::mp4, "verify", Fault::touch_source, "The original was removed or changed during the export"}),
    [](const auto& info) {
      return std::string(route_name(info.param.route)) + "_" + info.param.phase + "_" + fault_name(info.param.fault);
    });

// ---------------------------------------------------------------------------
// The kelvane executable, exporting headless, ended with SIGTERM while the
// part is written: exit code 1, no part file, no ffmpeg left behind; the
// next run exports.

fs::path kelvane() { return support::bin_dir() / "kelvane"; }

std::string selftest_value(const fs::path& source, double in, double out_point, const fs::path& out) {
  return "KELVANE_SELFTEST=" + source.string() + "|" + std::to_string(in) + "|" + std::to_string(out_point) + "|" +
         out.string();
}

class EndedBySigterm : public ::testing::TestWithParam<Route> {};

TEST_P(EndedBySigterm, LeavesNoPartAndTheNextRunWorks) {
  const Route route = GetParam();
  support::TempDir dir;
  const auto source = make_source(route, dir.path);
  const auto digest = support::file_digest(source);
  const auto out = dir / "parts";
  auto env = faults::copy_stops_when_written();
  env.push_back(selftest_value(source, 0, 1000, out));
  const pid_t app = faults::start({kelvane().string()}, env, dir / "first.log");
  ASSERT_GT(app, 0);
  auto ffmpeg = faults::wait_for_child(app, "ffmpeg", 60s);
  ASSERT_TRUE(ffmpeg.has_value()) << support::read_file(dir / "first.log");
  ASSERT_TRUE(faults::held_after_writing(*ffmpeg, out)) << "ffmpeg ended before it wrote";
  // The application ends without waiting for ffmpeg: it is held until the
  // application is gone, so the copy cannot finish first.
  ::kill(app, SIGTERM);
  const auto code = faults::wait_exit(app, 60s);
  ::kill(*ffmpeg, SIGCONT);
  if (!code) {
    ::kill(app, SIGKILL);
    faults::wait_exit(app);
  }
  ASSERT_TRUE(code.has_value()) << "the application waited for the held ffmpeg";
  EXPECT_EQ(*code, 1);
  const auto log = support::read_file(dir / "first.log");
  EXPECT_EQ(log.find("RESULT"), std::string::npos) << log;
  EXPECT_EQ(faults::files_below(out), std::vector<fs::path>{}) << "a half-written part was left";
  // Ended with its parent (it is nobody's child to reap now).
  for (int i = 0; i < 200 && faults::alive(*ffmpeg); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(faults::alive(*ffmpeg)) << "ffmpeg outlived the application";
  EXPECT_EQ(support::file_digest(source), digest) << "the source was written";

  const auto next = make_next_source(dir.path);
  const pid_t again = faults::start({kelvane().string()}, {selftest_value(next, 0, 1, out)}, dir / "next.log");
  ASSERT_GT(again, 0);
  EXPECT_EQ(faults::wait_exit(again), 0) << support::read_file(dir / "next.log");
  EXPECT_EQ(faults::files_below(out), std::vector<fs::path>{out / "selftest.mp4"});
}

INSTANTIATE_TEST_SUITE_P(Routes, EndedBySigterm, ::testing::Values(Route::mp4, Route::mts),
                         [](const auto& info) { return std::string(route_name(info.param)); });

}  // namespace
