/*
 * Decodes bytes as UTF-8, splits them into lines, and folds or trims ASCII text. Decoding and
 * validation walk the input with the same sequence check, which yields either a length to accept
 * or a count of bad bytes to step over, so both agree on what is valid. Line splitting works on
 * the decoded copy.
 */
#include "base/text.h"

#include <cstdint>

namespace text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there do not start one. Follows the Unicode "maximal subpart" practice:
// an invalid sequence is replaced byte by byte up to where it went wrong.
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t& bad_length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  bad_length = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the final branch with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Only the second byte has a narrowed range: E0 and F0 exclude overlong forms, ED excludes
    // surrogates, F4 excludes values above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Counts the bytes accepted so far. For E2 82 41 it reaches 2 before 41 fails, so the caller
    // writes one replacement and reads 41 again as "A".
    bad_length = k + 1;
  }
  return need + 1;
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 sequences survive.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: one bad byte becomes three bytes of output.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_sequence_length(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(replacement);
      // A well-started but broken sequence is one bad unit up to the
      // byte that broke it.
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = valid_sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<std::string> split_lines(std::string_view bytes) {
  const std::string decoded = utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < decoded.size()) {
    std::size_t lf = decoded.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(decoded.substr(start));
      break;
    }
    std::size_t end = lf;
    // The test against start keeps an empty line from looking at the byte before it, which at the
    // start of the text doesn't exist.
    if (end > start && decoded[end - 1] == '\r') --end;
    lines.push_back(decoded.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = upper(c);
  return out;
}

// The result points into the caller's characters and is valid only as long as they are.
std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace text
