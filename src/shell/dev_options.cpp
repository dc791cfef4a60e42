/*
 * Collects the development switches from environment variables into one struct and turns that
 * struct into a JSON object for handing on.
 */
#include "shell/dev_options.h"

#include "shell/env.h"
#include "shell/keys.h"

namespace shell {

std::vector<std::string> split_open_paths(const std::string& value) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // Empty pieces are skipped: "a||b" gives "a" and "b", and an empty value gives no paths. The
  // last piece has no bar after it, so the end of the text stands in for one, and stepping past it
  // ends the loop.
  while (start <= value.size()) {
    std::size_t bar = value.find('|', start);
    if (bar == std::string::npos) bar = value.size();
    if (bar > start) paths.push_back(value.substr(start, bar - start));
    start = bar + 1;
  }
  return paths;
}

DevOptions dev_options() {
  DevOptions o;
  if (auto open = env_value(keys::open_env)) o.open = split_open_paths(*open);
  o.autoplay = env_set(keys::autoplay_env);
  o.autopause = env_set(keys::autopause_env);
  o.export_to = env_value(keys::export_to_env);
  o.queue_only = env_set(keys::queue_env);
  return o;
}

json::Value to_json(const DevOptions& o) {
  json::Value v = json::Value::object();
  v[keys::open] = o.open;
  v[keys::autoplay] = o.autoplay;
  v[keys::autopause] = o.autopause;
  v[keys::export_to] = json::optional(o.export_to);
  v[keys::queue_only] = o.queue_only;
  return v;
}

}  // namespace shell
