#include "shell/asset_server.h"

#include "base/num.h"
#include "base/text.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace shell {

namespace {

// Bytes read from the file per chunk written to the socket.
constexpr std::uint64_t chunk_bytes = 256 * 1024;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

Result<std::string> random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked for, so the loop goes on from got
  // until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("no random bytes for the asset token");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  // Two digits per byte, zero-padded (10 becomes "0a"), so the token is always 32 characters long.
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

// The parts of a Range header's single range: "a-b", "a-" or "-n".
std::optional<std::uint64_t> number(std::string_view s) {
  // Only plain digits reach the parser: "+5", "1e3" and the empty string give no number.
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return num::parse_u64(s);
}

// Shared by all requests of the server. run_server fills in context on the server thread before it
// starts listening, so a handler finds it set.
struct Server {
  std::string token;
  Admission admitted;
  GMainContext* context = nullptr;  // the server thread's own loop
};

// One streamed body: the open file and the bytes still to send.
struct Transfer {
  int fd = -1;
  // File offset of the next byte to read. It moves up to end, and the body is finished when the
  // two meet.
  std::uint64_t next = 0;
  std::uint64_t end = 0;  // exclusive
  GMainContext* context = nullptr;  // where the connection is dropped
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

void refuse(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

// Ends a connection whose body cannot be completed: the client must not
// take a short body for the file.
gboolean drop_connection(gpointer data) {
  auto* msg = static_cast<SoupServerMessage*>(data);
  // Stealing hands over libsoup's reference to the connection, so it is released here after
  // closing. The null check covers a message that has no connection left to give.
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  g_object_unref(msg);
  return G_SOURCE_REMOVE;
}

// Not from inside libsoup's write of the last chunk, which still uses the
// connection, but on the next turn of the server's own loop: libsoup's
// objects belong to that thread, and no other loop need run at all.
void drop_connection_soon(SoupServerMessage* msg, GMainContext* context) {
  // The callback gets its own reference to msg, which keeps the message alive until
  // drop_connection releases it.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, drop_connection, g_object_ref(msg), nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
}

void append_next_chunk(SoupServerMessage* msg, Transfer& t) {
  if (t.next >= t.end) return;
  // A body of 600000 bytes goes out as chunks of 262144, 262144 and 75712 bytes.
  std::uint64_t want = std::min(chunk_bytes, t.end - t.next);
  auto* buffer = static_cast<char*>(g_malloc(want));
  std::uint64_t have = 0;
  while (have < want) {
    ssize_t n = ::pread(t.fd, buffer + have, want - have, static_cast<off_t>(t.next + have));
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error ends the loop but keeps what was read. That shorter chunk is still
    // sent, and the following call, reading nothing at all, drops the connection.
    if (n <= 0) break;
    have += static_cast<std::uint64_t>(n);
  }
  if (have == 0) {
    // The file shrank or can no longer be read.
    g_free(buffer);
    // Marks the transfer as finished, so a further call returns at the top instead of scheduling a
    // second drop.
    t.next = t.end;
    drop_connection_soon(msg, t.context);
    return;
  }
  // Only the bytes really read are counted. The body takes over the buffer, which must not be
  // freed here.
  t.next += have;
  soup_message_body_append_take(soup_server_message_get_response_body(msg), reinterpret_cast<guchar*>(buffer),
                                have);
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
  append_next_chunk(msg, *static_cast<Transfer*>(data));
}

void serve_file(SoupServerMessage* msg, const std::string& canonical, bool head, GMainContext* context) {
  // The path was already resolved, so O_NOFOLLOW makes the open fail if its last part has become a
  // symbolic link since. Type and size are then taken from the open descriptor, not from the path,
  // and so describe the very file that is read.
  int fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  // Owns the descriptor from here on: each early return below closes it through the destructor.
  auto transfer = std::make_unique<Transfer>();
  transfer->fd = fd;
  transfer->context = context;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto* request_headers = soup_server_message_get_request_headers(msg);
  auto* headers = soup_server_message_get_response_headers(msg);
  const char* range_header = soup_message_headers_get_one(request_headers, "Range");
  auto range = choose_range(range_header ? std::optional<std::string_view>(range_header) : std::nullopt, size);

  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (range.kind == RangeChoice::Kind::unsatisfiable) {
    refuse(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    soup_message_headers_replace(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    return;
  }
  std::string mime(clip_mime_type(canonical));
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  if (range.kind == RangeChoice::Kind::partial) {
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    soup_message_headers_set_content_range(headers, static_cast<goffset>(range.first),
                                           static_cast<goffset>(range.last), static_cast<goffset>(size));
    transfer->next = range.first;
    // The header's last byte is inclusive but end is not: "bytes=0-499" gives next 0 and end 500,
    // hence a content length of 500.
    transfer->end = range.last + 1;
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    transfer->end = size;
  }
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(transfer->end - transfer->next));
  // A HEAD request or an empty file is answered by the headers alone, and the descriptor closes on
  // return.
  if (head || transfer->next == transfer->end) return;

  // The body goes out one chunk at a time: the next is read when the last
  // has been written, so a large clip never sits in memory.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  Transfer* t = transfer.release();
  // The message now owns the transfer and deletes it when it is itself destroyed, which closes the
  // file even if the client leaves halfway. The signal handler's bare pointer therefore lives as
  // long as the message.
  g_object_set_data_full(G_OBJECT(msg), "kelvane-transfer", t, [](gpointer p) { delete static_cast<Transfer*>(p); });
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), t);
  // The first chunk has to be appended by hand, since "wrote-chunk" fires only after something has
  // been written.
  append_next_chunk(msg, *t);
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto* server = static_cast<const Server*>(data);
  const char* method = soup_server_message_get_method(msg);
  // libsoup interns method names, so comparing the pointers is enough.
  const bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return;
  }
  // The path as sent, still percent-encoded: "/TOKEN/abs/path".
  // libsoup hands over the path decoded, dot segments removed: "/TOKEN/abs/path".
  // An escape it cannot decode (or a NUL byte) is refused before we see it.
  auto file = requested_file(g_uri_get_path(soup_server_message_get_uri(msg)), server->token);
  if (!file) {
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  char resolved[PATH_MAX];
  if (::realpath(file->c_str(), resolved) == nullptr) {
    refuse(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  const std::string canonical = resolved;
  // The question is asked about the resolved path, so a link is judged by its target. Without an
  // admission callback every file is refused.
  if (!server->admitted || !server->admitted(canonical)) {
    refuse(msg, SOUP_STATUS_FORBIDDEN);
    return;
  }
  serve_file(msg, canonical, head, server->context);
}

void run_server(Server* server, std::promise<Result<std::string>>* started) {
  GMainContext* context = g_main_context_new();
  // Must come before the server is made and listens, so that libsoup attaches its sources to this
  // context and not to the application's main loop.
  g_main_context_push_thread_default(context);
  server->context = context;
  SoupServer* soup = soup_server_new("server-header", "Kelvane", nullptr);
  soup_server_add_handler(soup, nullptr, handle_request, server, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back below for the base URL.
  if (!soup_server_listen_local(soup, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    started->set_value(fail(fmt::format("The asset server cannot listen: {}", error ? error->message : "")));
    if (error) g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(soup);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // Wakes start_asset_server. The socket is already listening, so a connection made before the
  // loop runs waits in its queue.
  started->set_value(fmt::format("http://127.0.0.1:{}/{}", port, server->token));
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  g_main_loop_run(loop);
}

}  // namespace

// Blocks until the server listens or has failed to. The admission callback later runs on the
// server thread, so whatever it touches must be usable from there.
Result<std::string> start_asset_server(Admission admitted) {
  auto token = random_token();
  if (!token) return token.failure();
  // The server lives until the process ends, like its thread.
  auto* server = new Server{*token, std::move(admitted)};
  auto* started = new std::promise<Result<std::string>>();
  auto base = started->get_future();
  try {
    std::thread(run_server, server, started).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return base.get();
}

// The path should be absolute, because its leading slash is what separates it from the token in
// base. Escaping works byte by byte: a space becomes "%20", and a UTF-8 "é" becomes "%C3%A9".
std::string asset_url(std::string_view base, std::string_view path) {
  std::string url(base);
  for (unsigned char c : path) {
    if (unreserved(c) || c == '/')
      url += static_cast<char>(c);
    else
      url += fmt::format("%{:02X}", c);
  }
  return url;
}

std::optional<std::string> requested_file(std::string_view path, std::string_view token) {
  const std::string prefix = "/" + std::string(token) + "/";
  // A path that ends right after the token's slash names no file and is turned down too.
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return std::nullopt;
  // Keeps the prefix's last slash as the root of the file path: with token "ab", "/ab/tmp/a.mp4"
  // gives "/tmp/a.mp4".
  return std::string(path.substr(prefix.size() - 1));
}

// A missing header, another unit, a list of ranges or a last byte before the first yields the
// default choice. Both ends of a partial choice are inclusive.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = RangeChoice::Kind;
  if (!header) return {};
  std::string_view h = text::trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (h.substr(0, unit.size()) != unit) return {};
  h = text::trim(h.substr(unit.size()));
  if (h.find(',') != std::string_view::npos) return {};
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  auto first = number(text::trim(h.substr(0, dash)));
  auto last = number(text::trim(h.substr(dash + 1)));
  if (!first) {
    // "-n": the last n bytes.
    if (!last) return {};
    if (*last == 0 || size == 0) return {Kind::unsatisfiable};
    // With 1000 bytes, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to 999.
    // The check above keeps size - 1 from wrapping round for an empty file.
    return {Kind::partial, *last >= size ? 0 : size - *last, size - 1};
  }
  // Tells "5-", an open end, from "5-x", where the text after the dash is no number and the header
  // is ignored.
  if (!text::trim(h.substr(dash + 1)).empty() && !last) return {};
  if (last && *last < *first) return {};
  if (*first >= size) return {Kind::unsatisfiable};
  // With 1000 bytes, "900-2000" is cut to 900 to 999, and "900-" gives the same.
  return {Kind::partial, *first, last ? std::min(*last, size - 1) : size - 1};
}

std::string_view clip_mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder, as in "/a.b/clip", and is not an extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext = text::ascii_lower(path.substr(dot + 1));
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mts" || ext == "m2ts") return "video/mp2t";
  if (ext == "mxf") return "application/mxf";
  return "application/octet-stream";
}

}  // namespace shell
