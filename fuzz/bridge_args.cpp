// The bridge on any text posted by the page: the message read by the
// strict reader, its members looked up as the bridge does, and its
// arguments decoded with every command's keys. A decode either gives every
// value or fails with the page's "invalid args" lead-in; a value it gives
// reads back the same when asked for alone.
#include "scratch.h"

#include "base/strict_json.h"
#include "shell/args.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace shell;

const Key<std::string> path_key{"path", read_text};
const Key<double> t_key{"t", read_number};
const Key<double> duration_key{"duration", read_number};
const Key<std::uint32_t> width_key{"width", read_u32};
const Key<std::uint32_t> count_u32{"count", read_u32};
const Key<std::uint64_t> count_u64{"count", read_u64};
const Key<std::vector<std::string>> paths_key{"paths", read_text_list};
const Key<export_::ExportJob> job_key{"job", read_export_job};
const Key<double> start_key{"start", read_number};
const Key<bool> exact_key{"exact", read_bool};
const Key<bool> paused_key{"paused", read_bool};
const Key<bool> forward_key{"forward", read_bool};
const Key<double> x_key{"x", read_number}, y_key{"y", read_number}, w_key{"w", read_number}, h_key{"h", read_number},
    page_h_key{"pageH", read_number};
const Key<bool> visible_key{"visible", read_bool};

bool same(double a, double b) { return a == b || (a != a && b != b); }
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}
bool same(const export_::ExportJob& a, const export_::ExportJob& b) {
  return json::dump(export_::to_json(a)) == json::dump(export_::to_json(b));
}

template <class... T>
void check_decode(const Args& args, const Key<T>&... keys) {
  auto got = decode(args, keys...);
  if (!got) {
    const std::string lead = "invalid args `";
    if (got.error().compare(0, lead.size(), lead) != 0) fuzzing::broken("a refusal without its lead-in: " + got.error());
    return;
  }
  auto alone = [&](const auto& key, const auto& value) {
    auto again = read_arg(args, key);
    if (!again || !same(*again, value)) fuzzing::broken("a decoded value reads otherwise alone");
  };
  std::apply([&](const auto&... values) { (alone(keys, values), ...); }, *got);
}

void decode_all(std::string_view command, const strict_json::Node& values) {
  const Args a{command, values};
  check_decode(a, count_u64);
  check_decode(a, paths_key);
  check_decode(a, path_key);
  check_decode(a, path_key, t_key);
  check_decode(a, path_key, duration_key);
  check_decode(a, path_key, t_key, width_key);
  check_decode(a, path_key, duration_key, count_u32, width_key);
  check_decode(a, job_key);
  check_decode(a, path_key, start_key);
  check_decode(a, t_key, exact_key);
  check_decode(a, paused_key);
  check_decode(a, forward_key);
  check_decode(a, x_key, y_key, w_key, h_key, page_h_key, visible_key);
}

// A member the way the bridge takes it: present once and of its kind.
const strict_json::Node* member(const strict_json::Node& message, std::string_view key, strict_json::Node::Kind kind) {
  auto found = strict_json::find_member(message, key);
  if (!found || *found == nullptr || (*found)->kind != kind) return nullptr;
  return *found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = strict_json::Node::Kind;
  auto message = strict_json::parse(fuzzing::as_text(data, size));
  if (!message) return 0;
  // The whole text as the arguments object, and as a message carrying them.
  decode_all("probe_clip", *message);
  if (message->kind != Kind::object) return 0;
  (void)member(*message, "key", Kind::string);
  (void)member(*message, "id", Kind::unsigned_integer);
  (void)member(*message, "dialog", Kind::string);
  const auto* cmd = member(*message, "cmd", Kind::string);
  auto given = strict_json::find_member(*message, "args");
  if (!given || *given == nullptr) return 0;
  decode_all(cmd != nullptr ? std::string_view(cmd->string) : "export_parts", **given);
  return 0;
}
