// Decoding of a command's arguments: one JSON object of named values, read
// by the strict reader key by key in the command's own order. The first key
// that is missing, given twice or of the wrong type rejects the whole call
// with the texts the page has always received.
#pragma once

#include "base/result.h"
#include "base/strict_json.h"
#include "export/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace shell {

// The call being decoded: its command name (for the texts) and the
// arguments object. Keys not asked for are ignored.
struct Args {
  std::string_view command;
  const strict_json::Node& values;
};

// How one value is read; the failure is the reader's description of the
// mismatch ("invalid type: null, expected f64").
template <class T>
using Reader = Result<T> (*)(const strict_json::Node& v);

inline constexpr Reader<std::string> read_text = strict_json::read_string;
inline constexpr Reader<double> read_number = strict_json::read_f64;
inline constexpr Reader<std::uint32_t> read_u32 = strict_json::read_u32;
inline constexpr Reader<std::uint64_t> read_u64 = strict_json::read_u64;
inline constexpr Reader<bool> read_bool = strict_json::read_bool;
inline constexpr Reader<std::vector<std::string>> read_text_list = strict_json::read_strings;
inline constexpr Reader<export_::ExportJob> read_export_job = export_::export_job_from_node;

// A named argument and its reader.
template <class T>
struct Key {
  std::string_view name;
  Reader<T> read;
};

// "invalid args `{key}` for command `{command}`: " and the reason.
Failure invalid_args(const Args& a, std::string_view key, std::string_view reason);
// The same lead-in with "command {command} missing required key {key}".
Failure missing_arg(const Args& a, std::string_view key);

template <class T>
Result<T> read_arg(const Args& a, const Key<T>& key) {
  auto member = strict_json::find_member(a.values, key.name);
  if (!member) return invalid_args(a, key.name, member.error());
  if (*member == nullptr) return missing_arg(a, key.name);
  auto got = key.read(**member);
  if (!got) return invalid_args(a, key.name, got.error());
  return got;
}

// Reads the keys in the order given; the first failure is the answer.
template <class... T>
Result<std::tuple<T...>> decode(const Args& a, const Key<T>&... keys) {
  std::tuple<std::optional<T>...> slots;
  std::optional<Failure> failure;
  auto read_one = [&](auto& slot, const auto& key) {
    if (failure) return;
    auto got = read_arg(a, key);
    if (got)
      slot = std::move(*got);
    else
      failure = got.failure();
  };
  std::apply([&](auto&... each) { (read_one(each, keys), ...); }, slots);
  if (failure) return *failure;
  return std::apply([](auto&... each) { return std::tuple<T...>(std::move(*each)...); }, slots);
}

}  // namespace shell
