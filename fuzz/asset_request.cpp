// The asset server's request handling on any bytes: the request head as
// libsoup reads it (request line and headers), the path decoded as the
// server hands it over, the file it names, the Range header's choice for
// files of a few sizes, and the type by extension. A partial answer lies
// inside the file; a named file is the path after the token, never the
// token's folder itself.
#include "scratch.h"

#include "shell/asset_server.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr std::string_view token = "00112233445566778899aabbccddeeff";
constexpr auto http_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

void check_path(std::string_view path) {
  auto file = shell::requested_file(path, token);
  if (file && (file->empty() || file->front() != '/' || file->size() < 2))
    fuzzing::broken("a request names no file below the root");
  (void)shell::clip_mime_type(path);
  // A file's address leads back to the file.
  const std::string url = shell::asset_url("", path);
  gchar* decoded = g_uri_unescape_string(url.c_str(), nullptr);
  if (path.find('\0') == std::string_view::npos && (decoded == nullptr || std::string_view(decoded) != path))
    fuzzing::broken("an asset address doesn't decode to its path");
  g_free(decoded);
}

void check_range(std::optional<std::string_view> header) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, max}) {
    auto r = shell::choose_range(header, size);
    if (r.kind == shell::RangeChoice::Kind::partial && (r.first > r.last || r.last >= size))
      fuzzing::broken("a partial answer outside the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzzing::as_text(data, size);
  // The bytes as a path and as a Range header's value, whatever libsoup
  // would make of them.
  check_path(bytes);
  check_range(bytes);

  if (size > std::numeric_limits<int>::max()) return 0;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  char* method = nullptr;
  char* target = nullptr;
  SoupHTTPVersion version;
  const guint status =
      soup_headers_parse_request(bytes.data(), static_cast<int>(size), headers, &method, &target, &version);
  if (SOUP_STATUS_IS_SUCCESSFUL(status) && target != nullptr) {
    // The server's own steps: the target against its address, then the
    // path unescaped (a bad escape or a NUL is refused there).
    GUri* base = g_uri_parse("http://127.0.0.1:1/", http_flags, nullptr);
    GUri* uri = base ? g_uri_parse_relative(base, target, http_flags, nullptr) : nullptr;
    if (uri) {
      gchar* path = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
      if (path) check_path(path);
      g_free(path);
      g_uri_unref(uri);
    }
    if (base) g_uri_unref(base);
    const char* range = soup_message_headers_get_one(headers, "Range");
    check_range(range ? std::optional<std::string_view>(range) : std::nullopt);
  }
  g_free(method);
  g_free(target);
  soup_message_headers_unref(headers);
  return 0;
}
