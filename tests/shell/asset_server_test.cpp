// The loopback server of clip files, spoken to over a plain socket.
#include "shell/asset_server.h"

#include "support/support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace {

namespace fs = std::filesystem;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A connection to the server, or -1. `before` may set socket options
// that must come before the connect.
int connect_to(int port, void (*before)(int fd) = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (before) before(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a fresh connection, read to its end.
Reply request(int port, const std::string& method, const std::string& target, const std::string& extra = "") {
  Reply reply;
  int fd = connect_to(port);
  if (fd < 0) return reply;
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
  (void)::write(fd, out.data(), out.size());
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.status = std::stoi(in.substr(9, 3));
  std::size_t pos = in.find("\r\n") + 2;
  while (pos < end) {
    auto eol = in.find("\r\n", pos);
    auto line = in.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    pos = eol + 2;
  }
  reply.body = in.substr(end + 4);
  return reply;
}

struct Scope {
  std::mutex lock;
  std::set<std::string> admitted;
  void admit(const fs::path& p) {
    std::lock_guard<std::mutex> hold(lock);
    admitted.insert(fs::canonical(p).string());
  }
};

// One server for the whole program; each test admits its own files.
struct Server {
  Scope scope;
  std::string base;
  int port = 0;
  std::string token;
  Server() {
    auto started = shell::start_asset_server([this](const std::string& canonical) {
      std::lock_guard<std::mutex> hold(scope.lock);
      return scope.admitted.count(canonical) > 0;
    });
    if (!started) return;
    base = *started;
    // "http://127.0.0.1:PORT/TOKEN"
    auto colon = base.rfind(':');
    auto slash = base.find('/', colon);
    port = std::stoi(base.substr(colon + 1, slash - colon - 1));
    token = base.substr(slash + 1);
  }
  std::string target(const fs::path& p) const { return shell::asset_url(base, p.string()).substr(base.size() - token.size() - 1); }
};

Server& server() {
  static Server s;
  return s;
}

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(AssetServer, LoopbackAddressWithA128BitToken) {
  auto& s = server();
  ASSERT_FALSE(s.base.empty());
  EXPECT_EQ(s.base.rfind("http://127.0.0.1:", 0), 0u);
  ASSERT_EQ(s.token.size(), 32u);
  EXPECT_EQ(s.token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(AssetServer, RefusedUntilAdmittedThenServed) {
  auto& s = server();
  support::TempDir dir;
  auto clip = dir / "clip.mov";
  const std::string bytes = pattern_bytes(1000);
  support::write_file(clip, bytes);
  EXPECT_EQ(request(s.port, "GET", s.target(clip)).status, 403);
  s.scope.admit(clip);
  auto got = request(s.port, "GET", s.target(clip));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.headers["content-type"], "video/quicktime");
  EXPECT_EQ(got.headers["accept-ranges"], "bytes");
  // Without the token, with another token, or with another method: refused.
  const std::string path = clip.string();
  EXPECT_EQ(request(s.port, "GET", path).status, 404);
  EXPECT_EQ(request(s.port, "GET", "/00000000000000000000000000000000" + path).status, 404);
  EXPECT_EQ(request(s.port, "GET", "/" + s.token).status, 404);
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(request(s.port, method, s.target(clip), "Content-Length: 0\r\n").status, 405);
  }
  auto head = request(s.port, "HEAD", s.target(clip));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "1000");
  EXPECT_EQ(head.body, "");
  // A file admitted and then removed is simply not found.
  fs::remove(clip);
  EXPECT_EQ(request(s.port, "GET", s.target(clip)).status, 404);
}

TEST(AssetServer, ByteRanges) {
  auto& s = server();
  support::TempDir dir;
  auto clip = dir / "clip.mp4";
  const std::string bytes = pattern_bytes(1000);
  support::write_file(clip, bytes);
  s.scope.admit(clip);
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::size_t first, length;
  };
  const Case cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      // Malformed or several ranges: the whole file.
      {"bytes=9-3", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto got = request(s.port, "GET", s.target(clip), std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.headers.count("content-range") ? got.headers["content-range"] : "", c.content_range);
    EXPECT_EQ(got.body, bytes.substr(c.first, c.length));
    EXPECT_EQ(got.headers["content-length"], std::to_string(c.length));
  }
}

TEST(AssetServer, LargeFilesAreStreamedWhole) {
  auto& s = server();
  support::TempDir dir;
  auto clip = dir / "big.MXF";
  const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17);
  support::write_file(clip, bytes);
  s.scope.admit(clip);
  auto got = request(s.port, "GET", s.target(clip));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.headers["content-type"], "application/mxf");
  EXPECT_TRUE(got.body == bytes);
  auto tail = request(s.port, "GET", s.target(clip), "Range: bytes=1048570-\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == bytes.substr(1048570));
}

// A file that shrinks while it is sent: the body can no longer be what the
// headers promised, so the server closes the connection (on its own thread:
// no other loop runs in this process), the client sees a short body, never
// the headers' length, and the server goes on answering.
TEST(AssetServer, AFileThatShrinksMidTransferClosesTheConnection) {
  auto& s = server();
  support::TempDir dir;
  auto clip = dir / "shrinking.mov";
  // Far more than the socket buffers of both ends hold, so the server is
  // still reading the file when it shrinks.
  const std::size_t size = 32 * 1024 * 1024;
  support::write_file(clip, pattern_bytes(size));
  s.scope.admit(clip);

  // A small receive window, so the server waits on the client; and a
  // connection the server never closes ends the read, not the test run.
  int fd = connect_to(s.port, [](int fd) {
    const int small = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  });
  ASSERT_GE(fd, 0);
  const std::string out = "GET " + s.target(clip) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));

  std::string in;
  char buf[16384];
  bool shrunk = false;
  bool timed_out = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    // Once the headers and a first piece of the body are in, the file
    // loses all its bytes.
    if (!shrunk && in.size() > 64 * 1024) {
      fs::resize_file(clip, 0);
      shrunk = true;
    }
  }
  ::close(fd);
  ASSERT_TRUE(shrunk) << "the body never started";
  EXPECT_FALSE(timed_out) << "the connection was never closed";
  const auto end = in.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(in.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(in.find("Content-Length: " + std::to_string(size)), std::string::npos);
  const std::string body = in.substr(end + 4);
  EXPECT_LT(body.size(), size) << "a short file was sent as the whole";
  EXPECT_TRUE(body == pattern_bytes(body.size())) << "the bytes sent are not the file's";

  // The server still answers.
  support::write_file(clip, "again");
  auto again = request(s.port, "GET", s.target(clip));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "again");
}

TEST(AssetServer, SymbolicLinksAreResolvedBeforeTheCheck) {
  auto& s = server();
  support::TempDir dir;
  auto admitted = dir / "admitted.mov";
  auto other = dir / "other.mov";
  support::write_file(admitted, "admitted");
  support::write_file(other, "other");
  s.scope.admit(admitted);
  fs::create_symlink(admitted, dir / "to-admitted.mov");
  fs::create_symlink(other, dir / "to-other.mov");
  auto via_link = request(s.port, "GET", s.target(dir / "to-admitted.mov"));
  EXPECT_EQ(via_link.status, 200);
  EXPECT_EQ(via_link.body, "admitted");
  EXPECT_EQ(request(s.port, "GET", s.target(dir / "to-other.mov")).status, 403);
  // A path that climbs out of a folder names the file it lands on.
  EXPECT_EQ(request(s.port, "GET", s.target(dir / "sub/../other.mov")).status, 403);
  EXPECT_EQ(request(s.port, "GET", s.target(dir / "sub/../admitted.mov")).status, 200);
}

TEST(AssetServer, NamesWithSpecialCharacters) {
  auto& s = server();
  support::TempDir dir;
  for (const char* name : {"a b.mov", "take#2.mov", "100%.mov", "why?.mov", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mts",
                           "plus+and&.m2ts"}) {
    SCOPED_TRACE(name);
    auto clip = dir / name;
    support::write_file(clip, name);
    s.scope.admit(clip);
    auto got = request(s.port, "GET", s.target(clip));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, name);
  }
  // Spelled by hand as a browser's encoder would: '#', '%', '?' and the
  // non-ASCII bytes escaped, the space as %20.
  auto got = request(s.port, "GET",
                     "/" + s.token + (dir.path / "").string() + "take%232.mov");
  EXPECT_EQ(got.body, "take#2.mov");
  got = request(s.port, "GET", "/" + s.token + (dir.path / "").string() + "caf%C3%A9%20%E6%97%A5%E6%9C%AC.mts");
  EXPECT_EQ(got.body, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.mts");
  // Broken escapes and NUL bytes name no file.
  support::write_file(dir / "a", "a");
  s.scope.admit(dir / "a");
  EXPECT_EQ(request(s.port, "GET", "/" + s.token + (dir.path / "").string() + "a%zz").status, 400);
  EXPECT_EQ(request(s.port, "GET", "/" + s.token + (dir.path / "").string() + "a%00b").status, 400);
}

TEST(AssetServer, RangeChoiceAndDecoding) {
  using Kind = shell::RangeChoice::Kind;
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {std::nullopt, 10, Kind::whole, 0, 0},  {"bytes=0-0", 10, Kind::partial, 0, 0},
      {"bytes=-1", 10, Kind::partial, 9, 9},  {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-3", 0, Kind::unsatisfiable, 0, 0}, {"bytes=a-", 10, Kind::whole, 0, 0},
      {"bytes=1-x", 10, Kind::whole, 0, 0},   {"bytes=", 10, Kind::whole, 0, 0},
      {"bytes = 2-3", 10, Kind::whole, 0, 0}, {" bytes=2-3 ", 10, Kind::partial, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")));
    auto got = shell::choose_range(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind);
    if (got.kind == Kind::partial) {
      EXPECT_EQ(got.first, c.first);
      EXPECT_EQ(got.last, c.last);
    }
  }
  EXPECT_EQ(shell::asset_url("B", "/a b/é#%?.mov"), "B/a%20b/%C3%A9%23%25%3F.mov");
}

}  // namespace
