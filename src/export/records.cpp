#include "export/records.h"

#include "export/keys.h"
#include "export/texts.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace export_ {

json::Value to_json(const StreamCheck& c) {
  json::Value v = json::Value::object();
  v["index"] = c.index;
  v["kind"] = c.kind;
  v["packets"] = c.packets;
  v["bytes"] = c.bytes;
  v["identical"] = c.identical;
  v["ok"] = c.ok;
  v["note"] = json::optional(c.note);
  return v;
}

json::Value to_json(const PartResult& r) {
  json::Value checks = json::Value::array();
  for (const auto& c : r.checks) checks.push_back(to_json(c));
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["ok"] = r.ok;
  v["output"] = json::optional(r.output);
  v["cutStart"] = r.cut_start;
  v["cutEnd"] = r.cut_end;
  v["startTc"] = json::optional(r.start_tc);
  v["endTc"] = json::optional(r.end_tc);
  v["timecodeFixed"] = r.timecode_fixed;
  v["cameraData"] = r.camera_data;
  v["timecodeChecked"] = r.timecode_checked;
  v["checks"] = std::move(checks);
  v["readable"] = json::optional(r.readable);
  v["problem"] = json::optional(r.problem);
  v["bytes"] = r.bytes;
  v["error"] = json::optional(r.error);
  v["deleted"] = r.deleted;
  return v;
}

json::Value to_json(const Progress& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["phase"] = p.phase;
  v["fraction"] = p.fraction;
  return v;
}

json::Value to_json(const PartJob& p) {
  json::Value v = json::Value::object();
  v[keys::id] = p.id;
  v[keys::source] = p.source;
  v[keys::in_point] = p.in_point;
  v[keys::out_point] = p.out_point;
  v[keys::name] = p.name;
  return v;
}

json::Value to_json(const ExportJob& j) {
  json::Value parts = json::Value::array();
  for (const auto& p : j.parts) parts.push_back(to_json(p));
  json::Value v = json::Value::object();
  v[keys::parts] = std::move(parts);
  v[keys::out_dir] = j.out_dir;
  v[keys::handles] = j.handles;
  return v;
}

namespace {

// A JSON value that keeps every member of an object in document order,
// a key given twice included, so the record readers can refuse it.
struct Raw {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, object, array };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string string;
  std::vector<std::pair<std::string, Raw>> members;
  std::vector<Raw> items;
};

// Deeper nesting than any job needs is refused, so a hostile text cannot
// exhaust the stack when the tree is taken apart again.
constexpr std::size_t max_depth = 64;

class RawBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Raw root;
  std::string error;

  bool null() override { return add(Raw{}); }
  bool boolean(bool v) override {
    Raw r;
    r.kind = Raw::Kind::boolean;
    r.boolean = v;
    return add(std::move(r));
  }
  bool number_integer(number_integer_t v) override {
    Raw r;
    r.kind = Raw::Kind::integer;
    r.integer = v;
    return add(std::move(r));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Raw r;
    r.kind = Raw::Kind::unsigned_integer;
    r.unsigned_integer = v;
    return add(std::move(r));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Raw r;
    r.kind = Raw::Kind::floating;
    r.floating = v;
    return add(std::move(r));
  }
  bool string(string_t& v) override {
    Raw r;
    r.kind = Raw::Kind::string;
    r.string = std::move(v);
    return add(std::move(r));
  }
  bool binary(binary_t&) override { return add(Raw{}); }
  bool start_object(std::size_t) override { return open(Raw::Kind::object); }
  bool key(string_t& v) override {
    pending_key_ = std::move(v);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Raw::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::vector<Raw*> open_;  // each open container is the last child of the one before
  std::string pending_key_;
  bool have_root_ = false;

  Raw* add_child(Raw r) {
    if (open_.empty()) {
      root = std::move(r);
      have_root_ = true;
      return &root;
    }
    Raw* parent = open_.back();
    if (parent->kind == Raw::Kind::object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(r));
      return &parent->members.back().second;
    }
    parent->items.push_back(std::move(r));
    return &parent->items.back();
  }
  bool add(Raw r) {
    add_child(std::move(r));
    return true;
  }
  bool open(Raw::Kind kind) {
    if (open_.size() >= max_depth) {
      error = "nested too deeply";
      return false;
    }
    Raw r;
    r.kind = kind;
    open_.push_back(add_child(std::move(r)));
    return true;
  }
  bool close() {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
};

Result<Raw> parse_raw(std::string_view text) {
  RawBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    builder.error = e.what();
  }
  if (!parsed) return fail(fmt::format(fmt::runtime(texts::malformed_json), builder.error));
  return std::move(builder.root);
}

Raw raw_from_value(const json::Value& v) {
  Raw r;
  switch (v.type()) {
    case json::Value::value_t::boolean:
      r.kind = Raw::Kind::boolean;
      r.boolean = v.get<bool>();
      break;
    case json::Value::value_t::number_integer:
      r.kind = Raw::Kind::integer;
      r.integer = v.get<std::int64_t>();
      break;
    case json::Value::value_t::number_unsigned:
      r.kind = Raw::Kind::unsigned_integer;
      r.unsigned_integer = v.get<std::uint64_t>();
      break;
    case json::Value::value_t::number_float:
      r.kind = Raw::Kind::floating;
      r.floating = v.get<double>();
      break;
    case json::Value::value_t::string:
      r.kind = Raw::Kind::string;
      r.string = v.get<std::string>();
      break;
    case json::Value::value_t::object:
      r.kind = Raw::Kind::object;
      for (auto it = v.begin(); it != v.end(); ++it) r.members.emplace_back(it.key(), raw_from_value(it.value()));
      break;
    case json::Value::value_t::array:
      r.kind = Raw::Kind::array;
      for (const auto& item : v) r.items.push_back(raw_from_value(item));
      break;
    default:
      break;
  }
  return r;
}

// A text as the complaint quotes it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string unexpected(const Raw& r) {
  switch (r.kind) {
    case Raw::Kind::null: return "null";
    case Raw::Kind::boolean: return r.boolean ? "boolean `true`" : "boolean `false`";
    case Raw::Kind::integer: return fmt::format("integer `{}`", r.integer);
    case Raw::Kind::unsigned_integer: return fmt::format("integer `{}`", r.unsigned_integer);
    case Raw::Kind::floating: return fmt::format("floating point `{}`", json::format_float(r.floating));
    case Raw::Kind::string: return "string " + quoted(r.string);
    case Raw::Kind::object: return "map";
    case Raw::Kind::array: return "sequence";
  }
  return "null";
}

Failure invalid_type(const Raw& r, std::string_view expected) {
  return fail(fmt::format(fmt::runtime(texts::invalid_type), unexpected(r), expected));
}

Result<std::string> read_string(const Raw& r) {
  if (r.kind != Raw::Kind::string) return invalid_type(r, texts::expected_string);
  return r.string;
}

// Any JSON number, integer or fraction, read as a 64-bit float.
Result<double> read_f64(const Raw& r) {
  switch (r.kind) {
    case Raw::Kind::integer: return static_cast<double>(r.integer);
    case Raw::Kind::unsigned_integer: return static_cast<double>(r.unsigned_integer);
    case Raw::Kind::floating: return r.floating;
    default: return invalid_type(r, texts::expected_f64);
  }
}

// One field of a record: its key and how its value is read into place.
template <class Record>
struct Field {
  std::string_view key;
  Result<void> (*read)(const Raw& value, Record& into);
};

template <class Record, std::size_t N>
Result<Record> read_record(const Raw& r, const Field<Record> (&fields)[N], std::string_view struct_name,
                           std::string_view length_expected) {
  Record record;
  if (r.kind == Raw::Kind::array) {
    // The array form: the values in table order, nothing more.
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= r.items.size())
        return fail(fmt::format(fmt::runtime(texts::invalid_length), r.items.size(), length_expected));
      if (auto got = fields[i].read(r.items[i], record); !got) return got.failure();
    }
    if (r.items.size() > N)
      return fail(fmt::format(fmt::runtime(texts::invalid_length), r.items.size(), texts::fewer_elements));
    return record;
  }
  if (r.kind != Raw::Kind::object) return invalid_type(r, struct_name);
  bool seen[N] = {};
  for (const auto& [key, value] : r.members) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != fields[i].key) continue;
      if (seen[i]) return fail(fmt::format(fmt::runtime(texts::duplicate_field), key));
      seen[i] = true;
      if (auto got = fields[i].read(value, record); !got) return got.failure();
    }
  }
  for (std::size_t i = 0; i < N; ++i)
    if (!seen[i]) return fail(fmt::format(fmt::runtime(texts::missing_field), fields[i].key));
  return record;
}

template <class T, class Record>
Result<void> store(Result<T> got, T Record::*member, Record& into) {
  if (!got) return got.failure();
  into.*member = std::move(*got);
  return ok();
}

const Field<PartJob> part_job_fields[] = {
    {keys::id, [](const Raw& v, PartJob& p) { return store(read_string(v), &PartJob::id, p); }},
    {keys::source, [](const Raw& v, PartJob& p) { return store(read_string(v), &PartJob::source, p); }},
    {keys::in_point, [](const Raw& v, PartJob& p) { return store(read_f64(v), &PartJob::in_point, p); }},
    {keys::out_point, [](const Raw& v, PartJob& p) { return store(read_f64(v), &PartJob::out_point, p); }},
    {keys::name, [](const Raw& v, PartJob& p) { return store(read_string(v), &PartJob::name, p); }},
};

Result<PartJob> read_part(const Raw& r) {
  return read_record(r, part_job_fields, texts::struct_part_job, texts::part_job_elements);
}

Result<std::vector<PartJob>> read_parts(const Raw& r) {
  if (r.kind != Raw::Kind::array) return invalid_type(r, texts::expected_sequence);
  std::vector<PartJob> parts;
  for (const auto& item : r.items) {
    auto part = read_part(item);
    if (!part) return part.failure();
    parts.push_back(std::move(*part));
  }
  return parts;
}

const Field<ExportJob> export_job_fields[] = {
    {keys::parts, [](const Raw& v, ExportJob& j) { return store(read_parts(v), &ExportJob::parts, j); }},
    {keys::out_dir, [](const Raw& v, ExportJob& j) { return store(read_string(v), &ExportJob::out_dir, j); }},
    {keys::handles, [](const Raw& v, ExportJob& j) { return store(read_f64(v), &ExportJob::handles, j); }},
};

Result<ExportJob> read_job(const Raw& r) {
  return read_record(r, export_job_fields, texts::struct_export_job, texts::export_job_elements);
}

}  // namespace

Result<ExportJob> read_export_job(std::string_view json_text) {
  auto raw = parse_raw(json_text);
  if (!raw) return raw.failure();
  return read_job(*raw);
}

Result<ExportJob> export_job_from_value(const json::Value& job) { return read_job(raw_from_value(job)); }

Result<PartJob> read_part_job(std::string_view json_text) {
  auto raw = parse_raw(json_text);
  if (!raw) return raw.failure();
  return read_part(*raw);
}

}  // namespace export_
