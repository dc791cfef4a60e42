#include "mxf/klv.h"

#include "base/bytes.h"
#include "mxf/texts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace mxf {

bool matches(const Ul& key, const KeyPattern& pattern) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if ((pattern.compared >> i & 1) && key[i] != pattern.bytes[i]) return false;
  }
  return true;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

File::~File() {
  if (fd >= 0) ::close(fd);
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

Result<File> open_for_reading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  return File(fd);
}

std::uint64_t value_offset(const Klv& k) { return k.offset + k.header_len; }

std::uint64_t next_offset(const Klv& k) {
  const std::uint64_t v = value_offset(k);
  if (k.length > std::numeric_limits<std::uint64_t>::max() - v) return std::numeric_limits<std::uint64_t>::max();
  return v + k.length;
}

std::string with_offset(std::string_view text, std::uint64_t offset) {
  std::string out(text);
  auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(offset));
  return out;
}

namespace {

// One pread, retried on interruption; a negative offset is EINVAL.
Result<std::size_t> read_once(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail(system_text(EINVAL));
  for (;;) {
    ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_text(errno));
  }
}

}  // namespace

Result<Klv> read_klv(int fd, std::uint64_t offset) {
  std::array<std::uint8_t, 25> buf{};
  auto got = read_once(fd, offset, buf);
  if (!got) return got.failure();
  const std::size_t n = *got;
  if (n < 17) return fail(std::string(texts::unexpected_end));
  if (!std::equal(keys::ul_prefix.begin(), keys::ul_prefix.end(), buf.begin())) {
    return fail(with_offset(texts::no_mxf_key, offset));
  }
  Klv k;
  std::copy_n(buf.begin(), 16, k.key.begin());
  k.offset = offset;
  const std::uint8_t first = buf[16];
  if (first < 0x80) {
    k.length = first;
    k.header_len = 17;
    return k;
  }
  const std::size_t count = first - 0x80;
  if (count == 0 || count > 8 || n < 17 + count) return fail(with_offset(texts::bad_length, offset));
  for (std::size_t i = 0; i < count; ++i) k.length = k.length << 8 | buf[17 + i];
  k.header_len = 17 + count;
  return k;
}

Result<std::uint64_t> file_size(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(system_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::string> read_bytes(int fd, std::uint64_t offset, std::uint64_t length) {
  auto size = file_size(fd);
  if (!size) return size.failure();
  if (offset > *size || length > *size - offset) return fail(std::string(texts::unexpected_end));
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got = read_once(fd, offset + done,
                         std::span(reinterpret_cast<std::uint8_t*>(out.data()) + done, out.size() - done));
    if (!got) return got.failure();
    if (*got == 0) return fail(std::string(texts::unexpected_end));
    done += *got;
  }
  return out;
}

std::vector<LocalItem> local_items(std::string_view set_value) {
  std::vector<LocalItem> items;
  auto r = bytes::make_reader(set_value);
  while (bytes::remaining(r) >= 4) {
    const auto tag = bytes::read_u16be(r);
    const auto length = bytes::read_u16be(r);
    if (bytes::remaining(r) < length) break;
    items.push_back({r.pos, tag, length});
    bytes::skip(r, length);
  }
  return items;
}

bool is_fill(const Ul& key) { return matches(key, keys::fill); }

bool is_partition_pack(const Ul& key) {
  if (!matches(key, keys::partition_pack)) return false;
  const auto kind = key[keys::partition_kind_byte];
  return kind == keys::partition_header || kind == keys::partition_body || kind == keys::partition_footer;
}

std::uint16_t be_u16(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u16be(r);
}

std::uint32_t be_u32(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u32be(r);
}

std::uint64_t be_u64(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u64be(r);
}

Ul key_of(std::string_view sixteen_bytes) {
  Ul k{};
  for (std::size_t i = 0; i < k.size() && i < sixteen_bytes.size(); ++i) k[i] = static_cast<std::uint8_t>(sixteen_bytes[i]);
  return k;
}

std::string klv_bytes(const Ul& key, std::string_view value) {
  std::string out(key.begin(), key.end());
  bytes::put_u8(out, 0x83);
  bytes::put_u8(out, static_cast<std::uint8_t>(value.size() >> 16));
  bytes::put_u16be(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
  return out;
}

std::string fill_header(std::uint64_t total_size) {
  // The fixed 3-byte length form holds values under 16 MiB; a larger fill
  // (a huge KAG or index area) takes the 8-byte form, still of the exact size.
  std::string out(keys::fill_written.begin(), keys::fill_written.end());
  if (total_size - 20 <= max_short_value) {
    bytes::put_u8(out, 0x83);
    bytes::put_u8(out, static_cast<std::uint8_t>((total_size - 20) >> 16));
    bytes::put_u16be(out, static_cast<std::uint16_t>(total_size - 20));
  } else {
    bytes::put_u8(out, 0x88);
    bytes::put_u64be(out, total_size - 25);
  }
  return out;
}

std::string fill_bytes(std::uint64_t total_size) {
  auto out = fill_header(total_size);
  out.resize(static_cast<std::size_t>(total_size), '\0');
  return out;
}

}  // namespace mxf
