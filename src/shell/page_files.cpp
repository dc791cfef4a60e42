/*
 * Finds, unpacks and checks the brotli-compressed page files held in memory. The check runs the
 * same lookup and decompression on each required name and drops the bytes, so its failure texts
 * are the ones a single lookup or unpacking leads to.
 */
#include "shell/page_files.h"

#include "shell/texts.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

namespace shell {

namespace {

constexpr std::string_view required[] = {"index.html", "styles.css", "app.js", "logo.png"};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The pointer aims into the caller's array and lives no longer than it; the first exact match
// wins.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view name) {
  auto it = std::find_if(files.begin(), files.end(), [&](const PageFile& f) { return f.name == name; });
  return it == files.end() ? nullptr : &*it;
}

Result<std::string> decompress(const PageFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  auto status = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that yields fewer bytes than the recorded size still decodes with success, so the
  // count is compared too; a longer one fails for lack of room.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
    return fail(fmt::format(fmt::runtime(texts::page_file_corrupt), file.name));
  return out;
}

Result<void> check_page_files(std::span<const PageFile> files) {
  for (auto name : required) {
    const PageFile* file = find_page_file(files, name);
    if (file == nullptr) return fail(fmt::format(fmt::runtime(texts::page_file_missing), name));
    if (auto bytes = decompress(*file); !bytes) return bytes.failure();
  }
  return ok();
}

// Case matters: "logo.PNG" gets the octet-stream default.
std::string_view page_mime_type(std::string_view name) {
  if (ends_with(name, ".html")) return "text/html";
  if (ends_with(name, ".css")) return "text/css";
  if (ends_with(name, ".js")) return "text/javascript";
  if (ends_with(name, ".png")) return "image/png";
  if (ends_with(name, ".svg")) return "image/svg+xml";
  if (ends_with(name, ".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace shell
