/*
 * Turns JSON text into a tree of Nodes and reads typed values out of it, answering a mismatch with
 * a worded Failure. parse lets nlohmann's SAX parser drive a NodeBuilder, which grows the tree
 * event by event and so keeps repeated keys; from_json converts a value that is already parsed.
 * The readers check a node's kind before they touch its data, because kind decides which of the
 * fields means anything.
 */
#include "base/strict_json.h"

#include <fmt/format.h>

#include <limits>

namespace strict_json {

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

namespace {

// Builds root from the parser's events. A scalar event adds a finished node, a start event adds an
// empty container and pushes it on open_, and the matching end event pops it, so the top of open_
// is where the next value belongs. A handler that returns false stops the parse, with the reason
// left in error.
class NodeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  std::string error;

  bool null() override { return add(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = v;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = v;
    return add(std::move(n));
  }
  // Integers too large for 64 bits arrive here as well, since the library falls back to a float;
  // read_u64 then refuses them as the wrong type.
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::floating;
    n.floating = v;
    return add(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::string;
    n.string = std::move(v);
    return add(std::move(n));
  }
  // The SAX interface requires this handler, though JSON text has no binary values.
  bool binary(binary_t&) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  // A key arrives before its value, so it waits in pending_key_ until add_child stores the two
  // together.
  bool key(string_t& v) override {
    pending_key_ = std::move(v);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::vector<Node*> open_;  // each open container is the last child of the one before
  std::string pending_key_;

  // Returns the node's address inside the tree, which open_ relies on. The address holds while the
  // node is open: its parent's vector grows only when the parent is on top of open_, and by then
  // this child has been popped.
  Node* add_child(Node n) {
    if (open_.empty()) {
      root = std::move(n);
      return &root;
    }
    Node* parent = open_.back();
    if (parent->kind == Node::Kind::object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(n));
      return &parent->members.back().second;
    }
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool add(Node n) {
    add_child(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    // Tested before the node is added: 64 containers may be open at once and the 65th stops the
    // parse. This also bounds the recursion when a parsed tree is copied or destroyed.
    if (open_.size() >= max_depth) {
      error = texts::nested_too_deeply;
      return false;
    }
    Node n;
    n.kind = kind;
    open_.push_back(add_child(std::move(n)));
    return true;
  }
  bool close() {
    if (!open_.empty()) open_.pop_back();
    return true;
  }
};

// A text as a complaint quotes it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // The bytes must be unsigned: as a negative char, a UTF-8 byte from 0x80 up would pass the test
  // for control characters below.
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

// What a complaint says was found instead.
std::string unexpected(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::integer: return fmt::format("integer `{}`", n.integer);
    case Node::Kind::unsigned_integer: return fmt::format("integer `{}`", n.unsigned_integer);
    // format_float keeps the ".0", so a refused 2.0 is quoted as `2.0` and cannot be mistaken for
    // an integer.
    case Node::Kind::floating: return fmt::format("floating point `{}`", json::format_float(n.floating));
    case Node::Kind::string: return "string " + quoted(n.string);
    case Node::Kind::object: return "map";
    case Node::Kind::array: return "sequence";
  }
  return "null";
}

Failure invalid_value(const Node& n, std::string_view expected) {
  // fmt::runtime skips the compile-time check of the format, so the text in texts must not have
  // more placeholders than the arguments given here, or fmt throws.
  return fail(fmt::format(fmt::runtime(texts::invalid_value), unexpected(n), expected));
}

// A whole number no larger than `max`, named `expected` in complaints.
Result<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view expected) {
  switch (n.kind) {
    case Node::Kind::unsigned_integer:
      if (n.unsigned_integer > max) return invalid_value(n, expected);
      return n.unsigned_integer;
    case Node::Kind::integer:
      // The sign is tested before the cast, which would turn -1 into 18446744073709551615 and let
      // it pass as a u64.
      if (n.integer < 0 || static_cast<std::uint64_t>(n.integer) > max) return invalid_value(n, expected);
      return static_cast<std::uint64_t>(n.integer);
    // A number written as 2.0 ends up here too, because its kind is floating even though its value
    // is whole.
    default: return invalid_type(n, expected);
  }
}

}  // namespace

Result<Node> parse(std::string_view text) {
  NodeBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    // The exception leaves parsed false, so its message is returned the same way as a syntax
    // error's.
    builder.error = e.what();
  }
  if (!parsed) return fail(builder.error);
  // root is a member of builder, so without the move the whole tree would be copied.
  return std::move(builder.root);
}

Node from_json(const json::Value& v) {
  Node n;
  switch (v.type()) {
    case json::Value::value_t::boolean:
      n.kind = Node::Kind::boolean;
      n.boolean = v.get<bool>();
      break;
    case json::Value::value_t::number_integer:
      n.kind = Node::Kind::integer;
      n.integer = v.get<std::int64_t>();
      break;
    case json::Value::value_t::number_unsigned:
      n.kind = Node::Kind::unsigned_integer;
      n.unsigned_integer = v.get<std::uint64_t>();
      break;
    case json::Value::value_t::number_float:
      n.kind = Node::Kind::floating;
      n.floating = v.get<double>();
      break;
    case json::Value::value_t::string:
      n.kind = Node::Kind::string;
      n.string = v.get<std::string>();
      break;
    case json::Value::value_t::object:
      n.kind = Node::Kind::object;
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), from_json(it.value()));
      break;
    case json::Value::value_t::array:
      n.kind = Node::Kind::array;
      for (const auto& item : v) n.items.push_back(from_json(item));
      break;
    // Null has nothing to copy, and the fresh Node is already of kind null.
    default:
      break;
  }
  return n;
}

// The pointer leads into object itself, so it is good only while object lives and its members are
// unchanged.
Result<const Node*> find_member(const Node& object, std::string_view key) {
  const Node* found = nullptr;
  if (object.kind != Node::Kind::object) return found;
  for (const auto& [k, value] : object.members) {
    // The scan goes on after a hit, since a later repeat has to turn the answer into a failure:
    // {"t":1,"t":2} fails for "t" but still answers for other keys.
    if (k != key) continue;
    if (found) return duplicate_field(key);
    found = &value;
  }
  return found;
}

Failure invalid_type(const Node& n, std::string_view expected) {
  return fail(fmt::format(fmt::runtime(texts::invalid_type), unexpected(n), expected));
}

Failure invalid_length(std::size_t found, std::string_view expected) {
  return fail(fmt::format(fmt::runtime(texts::invalid_length), found, expected));
}

Failure missing_field(std::string_view key) { return fail(fmt::format(fmt::runtime(texts::missing_field), key)); }

Failure duplicate_field(std::string_view key) { return fail(fmt::format(fmt::runtime(texts::duplicate_field), key)); }

Result<std::string> read_string(const Node& n) {
  if (n.kind != Node::Kind::string) return invalid_type(n, texts::expected_string);
  return n.string;
}

Result<double> read_f64(const Node& n) {
  switch (n.kind) {
    case Node::Kind::integer: return static_cast<double>(n.integer);
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Node::Kind::unsigned_integer: return static_cast<double>(n.unsigned_integer);
    case Node::Kind::floating: return n.floating;
    default: return invalid_type(n, texts::expected_f64);
  }
}

Result<std::uint32_t> read_u32(const Node& n) {
  // The range is checked in 64 bits, so the narrowing below loses nothing: 4294967295 passes and
  // 4294967296 is an invalid value.
  auto got = read_unsigned(n, std::numeric_limits<std::uint32_t>::max(), texts::expected_u32);
  if (!got) return got.failure();
  return static_cast<std::uint32_t>(*got);
}

Result<std::uint64_t> read_u64(const Node& n) {
  // No 64-bit value exceeds this maximum, so among integers it is the negative ones that are
  // refused.
  return read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), texts::expected_u64);
}

Result<bool> read_bool(const Node& n) {
  if (n.kind != Node::Kind::boolean) return invalid_type(n, texts::expected_bool);
  return n.boolean;
}

// read_list takes its item type from read_string's return type, so an empty array gives an empty
// list and a null item fails the whole list.
Result<std::vector<std::string>> read_strings(const Node& n) { return read_list(n, read_string); }

}  // namespace strict_json
