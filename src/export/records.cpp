/*
 * Turns the records shared with the page into JSON and reads jobs back from it. The to_json
 * overloads build on one another: a result nests its checks, a job its parts. Reading runs the
 * other way: text is parsed into a strict node, then a table of fields pairs each key with a
 * reader that fills one member. The entry points for text, for a parsed value and for a node all
 * end in the same tables, so a job is held to the same rules whichever way it comes in.
 */
#include "export/records.h"

#include "export/keys.h"
#include "export/texts.h"

#include <fmt/format.h>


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
  // Empty for a part that failed: export_part clears the path before the result gets here.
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
  // The size last recorded; export_part doesn't reset it, so a failed part whose file was deleted
  // can still show one.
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

// Writes under the same key constants that part_job_fields looks up, so a changed key stays in
// step on both sides.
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

using strict_json::Field;
using strict_json::Node;
using strict_json::read_f64;
using strict_json::read_string;
using strict_json::store;

Result<Node> parse_job_text(std::string_view text) {
  auto node = strict_json::parse(text);
  // The pattern comes from the texts, so fmt::runtime puts off its check until the call; the
  // parser's complaint is filled into it.
  if (!node) return fail(fmt::format(fmt::runtime(texts::malformed_json), node.error()));
  return node;
}

// A new member of PartJob needs an entry here as well as a line in its to_json, or it is lost on
// the way in.
const Field<PartJob> part_job_fields[] = {
    {keys::id, [](const Node& v, PartJob& p) { return store(read_string(v), &PartJob::id, p); }},
    {keys::source, [](const Node& v, PartJob& p) { return store(read_string(v), &PartJob::source, p); }},
    {keys::in_point, [](const Node& v, PartJob& p) { return store(read_f64(v), &PartJob::in_point, p); }},
    {keys::out_point, [](const Node& v, PartJob& p) { return store(read_f64(v), &PartJob::out_point, p); }},
    {keys::name, [](const Node& v, PartJob& p) { return store(read_string(v), &PartJob::name, p); }},
};

Result<PartJob> read_part(const Node& n) {
  return strict_json::read_record(n, part_job_fields, {texts::struct_part_job, texts::part_job_elements});
}

Result<std::vector<PartJob>> read_parts(const Node& n) { return strict_json::read_list(n, read_part); }

// No entry checks a range: negative handles, for one, are only turned to 0 in export_parts.
const Field<ExportJob> export_job_fields[] = {
    {keys::parts, [](const Node& v, ExportJob& j) { return store(read_parts(v), &ExportJob::parts, j); }},
    {keys::out_dir, [](const Node& v, ExportJob& j) { return store(read_string(v), &ExportJob::out_dir, j); }},
    {keys::handles, [](const Node& v, ExportJob& j) { return store(read_f64(v), &ExportJob::handles, j); }},
};

}  // namespace

Result<ExportJob> read_export_job(std::string_view json_text) {
  auto node = parse_job_text(json_text);
  if (!node) return node.failure();
  return export_job_from_node(*node);
}

// Goes through a node so that a parsed value meets the same field table as text does.
Result<ExportJob> export_job_from_value(const json::Value& job) {
  return export_job_from_node(strict_json::from_json(job));
}

Result<ExportJob> export_job_from_node(const strict_json::Node& job) {
  return strict_json::read_record(job, export_job_fields, {texts::struct_export_job, texts::export_job_elements});
}

// Reads a lone part with the reader that read_parts applies to each element of a job's list.
Result<PartJob> read_part_job(std::string_view json_text) {
  auto node = parse_job_text(json_text);
  if (!node) return node.failure();
  return read_part(*node);
}

}  // namespace export_
