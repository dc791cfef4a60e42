// The loopback server through which the page's video element reads clip
// files: the web view's video element cannot play a custom-scheme address,
// so admitted clips are served over HTTP on 127.0.0.1.
//
// Every address carries a random 128-bit token; only GET and HEAD are
// answered; byte ranges are honoured (206, 416) and bodies are streamed
// from the file. A file is served only when the admission test accepts its
// canonical path (symbolic links resolved first).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Whether a canonical path may be served. Called on the server's thread.
using Admission = std::function<bool(const std::string& canonical_path)>;

// Starts the server on a thread of its own, where it runs until the process
// ends. The value is the base of every asset address,
// "http://127.0.0.1:PORT/TOKEN"; a file's address is the base followed by
// its absolute path, each byte outside [A-Za-z0-9-._~/] percent-encoded.
Result<std::string> start_asset_server(Admission admitted);

std::string asset_url(std::string_view base, std::string_view path);

// The file a request's path names: "/TOKEN/abs/path" gives "/abs/path";
// any other path (another token, nothing after it) names none.
std::optional<std::string> requested_file(std::string_view path, std::string_view token);

// The answer to a Range header for a file of `size` bytes: the whole file,
// one inclusive byte range, or nothing satisfiable. A header that is
// absent, malformed or asks for several ranges gets the whole file.
struct RangeChoice {
  enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size);

// The Content-Type a clip is served with, by its extension in any case.
std::string_view clip_mime_type(std::string_view path);

}  // namespace shell
