// Decoding of a command's arguments: one JSON object of named values,
// read key by key in the command's own order. The first key that is
// missing or of the wrong type rejects the whole call with the texts the
// page has always received.
#pragma once

#include "base/json.h"
#include "base/result.h"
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
  const json::Value& values;
};

// How one value is read; the failure is the reader's description of the
// mismatch ("invalid type: null, expected f64").
template <class T>
using Reader = Result<T> (*)(const json::Value& v);

Result<std::string> read_text(const json::Value& v);
Result<double> read_number(const json::Value& v);
Result<std::uint32_t> read_u32(const json::Value& v);
Result<std::uint64_t> read_u64(const json::Value& v);
Result<bool> read_bool(const json::Value& v);
Result<std::vector<std::string>> read_text_list(const json::Value& v);
Result<export_::ExportJob> read_export_job(const json::Value& v);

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
  const json::Value* value = nullptr;
  if (a.values.is_object()) {
    auto it = a.values.find(key.name);
    if (it != a.values.end()) value = &*it;
  }
  if (value == nullptr) return missing_arg(a, key.name);
  auto got = key.read(*value);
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
