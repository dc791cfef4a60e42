// Whole-process benchmark of the native MXF cut against a plain copy.
//
// Makes a ~2 GB camera-layout file in /tmp (all-intra frames of 256 KiB at
// 25 fps), then, in one run, cuts the middle 80% of its frames with this
// program started again as a child ("cut" mode) and copies the same byte
// range with dd (bs=8M, conv=fsync: the cutter syncs its output too). Each
// is run three times, alternately; prints each run's seconds and peak memory,
// the best times and their ratio. Everything it made is removed at the end.
//
// Usage: bench_mxf_cut [size in MiB, default 2048]
#include "base/bytes.h"
#include "base/files.h"
#include "base/num.h"
#include "mxf/cut.h"
#include "mxf/klv.h"
#include "mxf/layout.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A whole frame on disk, its 20 bytes of key and length included, so every frame starts an exact
// multiple of this after the essence start.
constexpr std::uint64_t frame_bytes = 256 * 1024;
constexpr std::uint64_t kag = 512;
// An index entry takes 11 bytes and its array has to fit the 16-bit length that local() writes: 8
// + 4096 * 11 = 45064 bytes, under the 65535 limit. More than 5957 entries per segment would
// overflow it.
constexpr std::uint64_t entries_per_segment = 4096;

// Bytes left out of the list stay zero. There is no bounds check, so a list must not be longer
// than the key.
mxf::Ul ul(std::initializer_list<int> b) {
  mxf::Ul k{};
  std::size_t i = 0;
  for (int v : b) k[i++] = static_cast<std::uint8_t>(v);
  return k;
}

const mxf::Ul header_key = ul({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 2, 4, 0});
const mxf::Ul footer_key = ul({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 4, 4, 0});
const mxf::Ul primer_key = ul({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 5, 1, 0});
const mxf::Ul material_key = ul({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x36, 0});
const mxf::Ul sequence_key = ul({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 1, 1, 1, 1, 0x0F, 0});
const mxf::Ul index_key = ul({6, 0x0E, 0x2B, 0x34, 2, 0x53, 1, 1, 0x0D, 1, 2, 1, 1, 0x10, 1, 0});
const mxf::Ul rip_key = ul({6, 0x0E, 0x2B, 0x34, 2, 5, 1, 1, 0x0D, 1, 2, 1, 1, 0x11, 1, 0});
const mxf::Ul picture_key = ul({6, 0x0E, 0x2B, 0x34, 1, 2, 1, 1, 0x0D, 1, 3, 1, 0x15, 1, 5, 0});

// The result is 88 bytes long whatever the arguments are. make_source relies on this: it measures
// a header pack built from zeros before the real offsets are known.
std::string partition_value(std::uint64_t footer, std::uint64_t header_bytes, std::uint64_t index_bytes,
                            std::uint32_t body_sid) {
  std::string v;
  bytes::put_u16be(v, 1);
  bytes::put_u16be(v, 3);
  bytes::put_u32be(v, kag);
  bytes::put_u64be(v, footer);  // ThisPartition (patched for the footer below)
  bytes::put_u64be(v, 0);
  bytes::put_u64be(v, footer);
  bytes::put_u64be(v, header_bytes);
  bytes::put_u64be(v, index_bytes);
  bytes::put_u32be(v, index_bytes ? 1 : 0);
  bytes::put_u64be(v, 0);
  bytes::put_u32be(v, body_sid);
  v.append(16, '\x01');
  bytes::put_u32be(v, 0);
  bytes::put_u32be(v, 16);
  return v;
}

// Appends one item as a 2-byte tag, a 2-byte length and the value. The cast drops the high bits of
// a larger size, so a value must stay under 64 KiB.
void local(std::string& set, std::uint16_t tag, const std::string& value) {
  bytes::put_u16be(set, tag);
  bytes::put_u16be(set, static_cast<std::uint16_t>(value.size()));
  set += value;
}

std::string u64(std::uint64_t v) {
  std::string s;
  bytes::put_u64be(s, v);
  return s;
}

// Holds just an empty primer, one material set and one sequence set with the frame count, rather
// than a full set of MXF metadata.
std::string header_metadata(std::uint64_t frames) {
  std::string primer;
  bytes::put_u32be(primer, 0);
  bytes::put_u32be(primer, 18);
  std::string material;
  local(material, 0x3C0A, std::string(16, '\x11'));
  local(material, 0x4401, std::string(16, '\x06') + std::string(16, '\x22'));
  std::string sequence;
  local(sequence, 0x3C0A, std::string(16, '\x33'));
  local(sequence, 0x0202, u64(frames));
  std::string md = mxf::klv_bytes(primer_key, primer) + mxf::klv_bytes(material_key, material) +
                   mxf::klv_bytes(sequence_key, sequence);
  // Pads the sets to 4096 bytes in all. The subtraction is unsigned, so sets that grew past 4096
  // bytes would wrap it to a huge fill.
  return md + mxf::fill_bytes(4096 - md.size());
}

// Splits the entries into segments, each with its start and count; 10000 frames give 4096, 4096
// and 1808. Each entry's offset counts from the start of the essence, not of the file, and is
// simply the frame number times the fixed frame size.
std::string index_area(std::uint64_t frames, std::uint64_t element) {
  std::string area;
  for (std::uint64_t s = 0; s < frames; s += entries_per_segment) {
    const std::uint64_t c = std::min(entries_per_segment, frames - s);
    std::string seg;
    local(seg, 0x3C0A, std::string(16, '\x44'));
    std::string rate;
    bytes::put_u32be(rate, 25);
    bytes::put_u32be(rate, 1);
    local(seg, 0x3F0B, rate);
    local(seg, 0x3F0C, u64(s));
    local(seg, 0x3F0D, u64(c));
    std::string array;
    bytes::put_u32be(array, static_cast<std::uint32_t>(c));
    bytes::put_u32be(array, 11);
    for (std::uint64_t i = s; i < s + c; ++i) {
      array += std::string("\x00\x00\x80", 3);
      bytes::put_u64be(array, i * element);
    }
    local(seg, 0x3F0A, array);
    area += mxf::klv_bytes(index_key, seg);
  }
  // The extra grid unit keeps the fill between 513 and 1024 bytes, so there is room for its own
  // key and length. With 500 bytes over a grid line it is 12 + 512 = 524.
  return area + mxf::fill_bytes(kag - area.size() % kag + kag);
}

// A write may take fewer bytes than asked, so this goes on with the rest until nothing is left; an
// error or a zero count ends it with false.
bool write_all(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n <= 0) return false;
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Works out every offset first, because the header at the front already names the footer's
// position; the file is then written once from start to end without seeking back.
bool make_source(const fs::path& path, std::uint64_t frames) {
  // Takes only the 16 key bytes and adds a length of a fixed four bytes: 0x83 announces three
  // more, here 03 FF EC for 262144 - 20 = 262124.
  const std::string frame_header = mxf::klv_bytes(picture_key, "").substr(0, 16) + "\x83" +
                                   std::string{char((frame_bytes - 20) >> 16), char(((frame_bytes - 20) >> 8) & 0xFF),
                                               char((frame_bytes - 20) & 0xFF)};
  const std::string md = header_metadata(frames);
  const std::string index = index_area(frames, frame_bytes);
  const std::string header_pack_probe = mxf::klv_bytes(header_key, partition_value(0, 0, 0, 1));
  const std::uint64_t essence_start = header_pack_probe.size() + md.size() + index.size();
  const std::uint64_t essence_end = essence_start + frames * frame_bytes;
  const std::uint64_t gap = (kag - essence_end % kag) % kag;
  // A gap under 20 bytes cannot hold a fill item's key and length, so it grows by one grid unit:
  // 12 becomes 524. A gap of zero needs no fill.
  const std::uint64_t footer = essence_end + (gap > 0 && gap < 20 ? gap + kag : gap);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, mxf::klv_bytes(header_key, partition_value(footer, md.size(), index.size(), 1))) &&
            write_all(fd, md) && write_all(fd, index);
  std::string frame = frame_header + std::string(frame_bytes - 20, '\0');
  for (std::uint64_t i = 0; ok && i < frames; ++i) {
    // Stamps the frame number into the first 8 bytes after the key and length, so one buffer
    // serves all frames and yet no two are alike.
    bytes::poke_u64be(std::span(reinterpret_cast<std::uint8_t*>(frame.data()), frame.size()), 20, i);
    ok = write_all(fd, std::string_view(frame).substr(0, frame_bytes));
  }
  if (ok && footer > essence_end) ok = write_all(fd, mxf::fill_bytes(footer - essence_end));
  std::string footer_value = partition_value(footer, 0, 0, 0);
  std::string rip;
  bytes::put_u32be(rip, 1);
  bytes::put_u64be(rip, 0);
  bytes::put_u32be(rip, 0);
  bytes::put_u64be(rip, footer);
  // The pack's total length: 20 bytes of key and length, two 12-byte pairs of stream number and
  // offset, and these 4 bytes.
  bytes::put_u32be(rip, 20 + 28);
  ok = ok && write_all(fd, mxf::klv_bytes(footer_key, footer_value)) && write_all(fd, mxf::klv_bytes(rip_key, rip));
  // On disk before any timing starts: writing back 2 GB would slow the first run.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// The clock starts before the fork, so the time includes starting the program. The first argument
// must be a path, since execv does not search PATH; if it cannot be started, the child exits with
// 127 and the run counts as failed.
Run run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // wait4 reports the usage of this one child, so the peaks of earlier runs do not mix in; Linux
  // gives it in KiB.
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

void warm_cache(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(8 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// The child's side of a timed run: arguments 2 to 5 are source, output, first frame and end frame.
// Any nonzero exit marks the run as failed in the parent.
int cut_mode(char** argv) {
  auto first = num::parse_u64(argv[4]);
  auto end = num::parse_u64(argv[5]);
  if (!first || !end) return 2;
  auto n = mxf::cut(argv[2], argv[3], *first, *end, nullptr, nullptr);
  if (!n) {
    std::fprintf(stderr, "cut failed: %s\n", n.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before anything else: the benchmark starts this same program for each cut, and the
  // child must not build a source of its own.
  if (argc == 6 && std::string(argv[1]) == "cut") return cut_mode(argv);
  const std::uint64_t mib = argc > 1 ? num::parse_u64(argv[1]).value_or(2048) : 2048;
  const std::uint64_t frames = mib * 1024 * 1024 / frame_bytes;
  const fs::path dir = fs::temp_directory_path() / ("kelvane-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "source.mxf";
  int code = 0;
  if (!make_source(source, frames)) {
    std::fprintf(stderr, "could not write %s\n", source.c_str());
    code = 1;
  }
  auto file = files::open_for_reading(source);
  auto layout = file ? mxf::parse_layout(file->fd) : Result<mxf::Layout>(file.failure());
  if (code == 0 && !layout) {
    std::fprintf(stderr, "not a camera layout: %s\n", layout.error().c_str());
    code = 1;
  }
  // A zero code here means that the layout was parsed, so it can be dereferenced below.
  if (code == 0) {
    // The end frame is not part of the range. The default 2048 MiB gives 8192 frames, so first is
    // 819 and end 7372: 6553 frames, or 1638.25 MiB.
    const std::uint64_t first = frames / 10;
    const std::uint64_t end = frames * 9 / 10;
    const std::uint64_t copy_start = layout->essence_start + mxf::stream_offset(layout->entries[first]);
    const std::uint64_t copy_bytes = layout->essence_start + mxf::stream_offset(layout->entries[end]) - copy_start;
    // Read the source once so both tools start from the same warm cache.
    warm_cache(source);
    std::vector<std::pair<std::string, Run>> runs;
    for (int round = 0; round < 3; ++round) {
      fs::remove(dir / "part.mxf");
      runs.emplace_back("kelvane cut", run_child({fs::read_symlink("/proc/self/exe").string(), "cut", source.string(),
                                                  (dir / "part.mxf").string(), std::to_string(first),
                                                  std::to_string(end)}));
      fs::remove(dir / "copy.bin");
      // The byte flags make skip and count mean bytes; without them dd would count in blocks of 8
      // MiB, which the range need not line up with.
      runs.emplace_back("dd", run_child({"/usr/bin/dd", "if=" + source.string(), "of=" + (dir / "copy.bin").string(),
                                         "bs=8M", "iflag=skip_bytes,count_bytes", "skip=" + std::to_string(copy_start),
                                         "count=" + std::to_string(copy_bytes), "conv=fsync", "status=none"}));
    }
    std::printf("case, tool, seconds, peak memory MiB\n");
    double best_cut = 1e300, best_dd = 1e300;
    long cut_peak = 0;
    for (const auto& [tool, r] : runs) {
      std::printf("middle 80%% of %s MiB, %s, %s, %s%s\n", std::to_string(mib).c_str(), tool.c_str(),
                  num::fixed(r.seconds, 2).c_str(), num::fixed(r.peak_kib / 1024.0, 1).c_str(), r.ok ? "" : " (FAILED)");
      // A failed run is still printed and the loop goes on, but the exit code tells the caller.
      if (!r.ok) code = 1;
      if (tool == "dd") {
        best_dd = std::min(best_dd, r.seconds);
      } else {
        best_cut = std::min(best_cut, r.seconds);
        cut_peak = std::max(cut_peak, r.peak_kib);
      }
    }
    std::printf("bytes copied: %s; best cut %s s, best dd %s s, ratio %s; cutter peak memory %s MiB\n",
                std::to_string(copy_bytes).c_str(), num::fixed(best_cut, 2).c_str(), num::fixed(best_dd, 2).c_str(),
                num::fixed(best_cut / best_dd, 2).c_str(), num::fixed(cut_peak / 1024.0, 1).c_str());
  }
  // With an error code the removal does not throw, so a failed cleanup leaves the benchmark's own
  // exit code as it is.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}
