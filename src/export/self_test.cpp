/*
 * Runs one export job from a single text value and reports it as printed lines and an exit code.
 * The value is split at its bars, then the clip is probed, so a source that can't be read ends the
 * test before an export begins. Only the export's own result decides between 0 and 1 after that.
 */
#include "export/self_test.h"

#include "base/num.h"
#include "export/texts.h"
#include "export/run.h"
#include "media/probe.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace export_ {

namespace {

void write_line(std::FILE* to, const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), to);
  // Flushed line by line, so what was reported before a crash in the export still reaches the
  // reader.
  std::fflush(to);
}

// Empty pieces are kept: "a||3|" gives "a", "", "3" and "", which passes the count of four.
std::vector<std::string> pieces_of(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto bar = value.find('|', start);
    pieces.emplace_back(value.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) return pieces;
    start = bar + 1;
  }
}

}  // namespace

std::uint8_t self_test(const app::Handle& handle, std::string_view value) {
  auto pieces = pieces_of(value);
  if (pieces.size() != 4) {
    write_line(stderr, std::string(texts::selftest_usage));
    return 2;
  }
  auto clip = media::probe(pieces[0]);
  if (!clip) {
    write_line(stderr, fmt::format(texts::selftest_probe_failed, clip.error()));
    return 1;
  }
  write_line(stdout, "CLIP " + json::dump(media::to_json(*clip)));
  // An in or out that doesn't parse is no error: it becomes 0 or 5.
  PartJob part{"selftest", pieces[0], num::parse_f64(pieces[1]).value_or(0), num::parse_f64(pieces[2]).value_or(5),
               "selftest"};
  auto started = std::chrono::steady_clock::now();
  auto result = export_part(handle, part, pieces[3], 0);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  write_line(stdout, "RESULT " + json::dump(to_json(result)));
  write_line(stdout, "SECONDS " + num::fixed(took.count(), 2));
  return result.ok ? 0 : 1;
}

}  // namespace export_
