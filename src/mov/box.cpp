#include "mov/box.h"

#include "base/bytes.h"
#include "base/text.h"
#include "mov/fields.h"
#include "mov/file.h"
#include "mov/texts.h"

#include <algorithm>

namespace mov {

namespace {

FourCC read_kind(bytes::Reader& r) {
  FourCC k{};
  for (auto& b : k) b = bytes::read_u8(r);
  return k;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view as_text(std::span<const std::uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

Failure damaged() { return fail(std::string(texts::damaged_box)); }

// `depth` is the level of the boxes in `body`: 1 for a top-level list.
// The limit keeps a crafted nest of containers from exhausting the stack.
Result<std::vector<Node>> parse_level(std::span<const std::uint8_t> body, int depth) {
  std::vector<Node> nodes;
  auto r = bytes::make_reader(body);
  while (!bytes::at_end(r)) {
    const std::uint64_t left = bytes::remaining(r);
    if (left < 8) {
      Node tail;
      tail.raw = true;
      tail.payload = std::string(as_text(bytes::read_span(r, left)));
      nodes.push_back(std::move(tail));
      break;
    }
    if (depth > keys::max_depth) return damaged();
    std::uint64_t size = bytes::read_u32be(r);
    const FourCC kind = read_kind(r);
    std::uint64_t header = 8;
    if (size == 0) {
      size = left;
    } else if (size == 1) {
      if (left < 16) return damaged();
      size = bytes::read_u64be(r);
      header = 16;
    }
    if (size < header || size > left) return damaged();
    auto box_body = bytes::read_span(r, size - header);
    Node node;
    node.kind = kind;
    if (is_container(kind)) {
      auto inner = parse_level(box_body, depth + 1);
      if (!inner) return inner.failure();
      node.children = std::move(*inner);
    } else {
      node.payload = std::string(as_text(box_body));
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void write_node(const Node& node, std::string& out) {
  if (node.raw) {
    out += node.payload;
    return;
  }
  std::string body;
  if (node.children) {
    write_nodes(*node.children, body);
  }
  const std::string& b = node.children ? body : node.payload;
  if (b.size() <= keys::max_body_32) {
    bytes::put_u32be(out, static_cast<std::uint32_t>(b.size() + 8));
    out += as_chars(node.kind);
  } else {
    bytes::put_u32be(out, 1);
    out += as_chars(node.kind);
    bytes::put_u64be(out, b.size() + 16);
  }
  out += b;
}

template <class Nodes>
auto first_non_raw(Nodes& nodes, const FourCC& kind) -> decltype(&nodes.front()) {
  for (auto& n : nodes)
    if (!n.raw && n.kind == kind) return &n;
  return nullptr;
}

template <class NodeT>
NodeT* follow(NodeT& from, std::initializer_list<FourCC> path) {
  NodeT* cur = &from;
  for (const auto& kind : path) {
    if (!cur->children || cur->children->empty()) return nullptr;
    cur = first_non_raw(*cur->children, kind);
    if (!cur) return nullptr;
  }
  return cur;
}

// The top-level atoms of a whole file, with the file left open for reads.
struct TopLevel {
  files::Handle file;
  std::uint64_t size = 0;
  std::vector<Atom> atoms;
};

Result<TopLevel> list_top_level(const std::string& path) {
  auto f = files::open_for_reading(path);
  if (!f) return f.failure();
  TopLevel top;
  top.file = std::move(*f);
  auto size = files::file_size(top.file.fd);
  if (!size) return size.failure();
  top.size = *size;
  auto atoms = children(top.file.fd, 0, top.size);
  if (!atoms) return atoms.failure();
  top.atoms = std::move(*atoms);
  return top;
}

// Why no moov was listed: a top-level moov header whose size claims more
// than the file holds ends the list, which would otherwise read as a file
// without an index box. Such a file is truncated, not index-less.
Result<void> explain_missing_moov(const TopLevel& top) {
  const std::uint64_t d = top.atoms.empty() ? 0 : top.atoms.back().offset + top.atoms.back().size;
  if (d > top.size || top.size - d < 8) return ok();
  auto head = read_at(top.file.fd, d, 16 <= top.size - d ? 16 : 8);
  if (!head) return head.failure();
  auto r = bytes::make_reader(*head);
  std::uint64_t claimed = bytes::read_u32be(r);
  if (read_kind(r) != keys::moov) return ok();
  if (claimed == 1 && head->size() == 16) claimed = bytes::read_u64be(r);
  if (claimed > top.size - d) return fail(std::string(texts::moov_past_end));
  return ok();
}

// The index of a fragmented source's fragments (and the boxes that find
// them by their place in that file) describe its bytes, not a part's: a
// part ffmpeg wrote carries its index in "moov", and a "moof" behind it
// would make readers take the part for a fragmented file it is not.
bool is_extra_kind(const FourCC& k) {
  for (const auto& skip : {keys::ftyp, keys::moov, keys::mdat, keys::free_, keys::skip, keys::wide, keys::moof,
                           keys::mfra, keys::sidx, keys::ssix})
    if (k == skip) return false;
  return true;
}

// The first atom of that type, or nothing.
const Atom* first_atom(const std::vector<Atom>& atoms, const FourCC& kind) {
  auto it = std::find_if(atoms.begin(), atoms.end(), [&](const Atom& a) { return a.kind == kind; });
  return it == atoms.end() ? nullptr : &*it;
}

}  // namespace

bool operator==(const Node& a, const Node& b) {
  // Trees come from parse_nodes, whose depth limit also bounds this recursion.
  return a.raw == b.raw && a.kind == b.kind && a.payload == b.payload && a.children == b.children;
}

bool is_container(const FourCC& kind) {
  for (const auto& c : {keys::moov, keys::trak, keys::mdia, keys::minf, keys::dinf, keys::stbl, keys::edts})
    if (kind == c) return true;
  return false;
}

Result<std::vector<Node>> parse_nodes(std::string_view bytes) { return parse_level(as_bytes(bytes), 1); }

void write_nodes(const std::vector<Node>& nodes, std::string& out) {
  for (const auto& n : nodes) write_node(n, out);
}

Result<std::vector<Atom>> children(int fd, std::uint64_t start, std::uint64_t end) {
  std::vector<Atom> atoms;
  std::uint64_t d = start;
  while (d <= end && end - d >= 8) {
    auto head = read_at(fd, d, 8);
    if (!head) return head.failure();
    auto r = bytes::make_reader(*head);
    std::uint64_t size = bytes::read_u32be(r);
    const FourCC kind = read_kind(r);
    std::uint64_t header = 8;
    if (size == 1) {
      auto wide_size = read_at(fd, d + 8, 8);
      if (!wide_size) return wide_size.failure();
      auto w = bytes::make_reader(*wide_size);
      size = bytes::read_u64be(w);
      header = 16;
    } else if (size == 0) {
      size = end - d;
    }
    if (size < header || size > end - d) break;
    atoms.push_back(Atom{d, header, size, kind});
    d += size;
  }
  return atoms;
}

Result<Moov> read_moov(const std::string& path) {
  auto top = list_top_level(path);
  if (!top) return top.failure();
  const Atom* moov = first_atom(top->atoms, keys::moov);
  if (!moov) {
    auto why = explain_missing_moov(*top);
    if (!why) return why.failure();
    return fail(std::string(texts::no_moov));
  }
  // The body is allocated whole, so its claimed size is checked first.
  const std::uint64_t body_len = moov->size - moov->header_len;
  if (body_len > keys::max_moov) return fail(std::string(texts::moov_too_large));
  auto body = read_at(top->file.fd, moov->offset + moov->header_len, body_len);
  if (!body) return body.failure();
  auto nodes = parse_nodes(*body);
  if (!nodes) return nodes.failure();
  return Moov{std::move(*nodes), moov->offset, moov->offset + moov->size};
}

Result<bool> indexed_in_moov(const std::string& path) {
  auto top = list_top_level(path);
  if (!top) return top.failure();
  const Atom* moov = first_atom(top->atoms, keys::moov);
  if (!moov || first_atom(top->atoms, keys::moof)) return false;
  // A walk that stops short of the end (a damaged header) may have missed
  // a fragment.
  const Atom& last = top->atoms.back();
  if (last.offset + last.size != top->size) return false;
  auto inner = children(top->file.fd, moov->offset + moov->header_len, moov->offset + moov->size);
  if (!inner) return inner.failure();
  return first_atom(*inner, keys::mvex) == nullptr;
}

Result<std::vector<std::string>> extra_top_level(const std::string& path) {
  auto top = list_top_level(path);
  if (!top) return top.failure();
  std::vector<std::string> boxes;
  for (const auto& a : top->atoms) {
    if (!is_extra_kind(a.kind) || a.size > keys::max_extra_box) continue;
    auto box = read_at(top->file.fd, a.offset, a.size);
    if (!box) return box.failure();
    boxes.push_back(std::move(*box));
  }
  return boxes;
}

Result<std::optional<std::string>> file_type_box(const std::string& path) {
  auto top = list_top_level(path);
  if (!top) return top.failure();
  const Atom* ftyp = first_atom(top->atoms, keys::ftyp);
  if (!ftyp) return std::optional<std::string>();
  if (ftyp->size > keys::max_extra_box) return fail(std::string(texts::damaged_box));
  auto box = read_at(top->file.fd, ftyp->offset, ftyp->size);
  if (!box) return box.failure();
  return std::optional<std::string>(std::move(*box));
}

std::optional<std::uint32_t> stsz_constant(const Node& trak) {
  const Node* stsz = find_path(trak, {keys::mdia, keys::minf, keys::stbl, keys::stsz});
  if (!stsz || stsz->payload.size() < 8) return std::nullopt;
  const std::uint32_t size = be32(std::string_view(stsz->payload).substr(4));
  if (size == 0) return std::nullopt;
  return size;
}

std::optional<FourCC> handler_type(const Node& trak) {
  const Node* hdlr = find_path(trak, {keys::mdia, keys::hdlr});
  if (!hdlr || hdlr->payload.size() < 12) return std::nullopt;
  FourCC k{};
  std::copy_n(hdlr->payload.begin() + 8, 4, k.begin());
  return k;
}

namespace {

// A full box's time scale: after version, flags and the two dates, which
// are 64-bit in version 1.
std::optional<std::uint32_t> timescale_in(const Node* box) {
  if (!box) return std::nullopt;
  auto scale = u32_at(box->payload, version_of(box->payload) == 1 ? 20 : 12);
  return scale && *scale > 0 ? scale : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> movie_timescale(const std::vector<Node>& moov) {
  return timescale_in(first_of(moov, keys::mvhd));
}

std::optional<std::uint32_t> media_timescale(const Node& trak) {
  return timescale_in(find_path(trak, {keys::mdia, keys::mdhd}));
}

std::uint32_t be32(std::string_view b) {
  auto r = bytes::make_reader(b);
  return bytes::read_u32be(r);
}

const Node* find_path(const Node& from, std::initializer_list<FourCC> path) { return follow(from, path); }
Node* find_path(Node& from, std::initializer_list<FourCC> path) { return follow(from, path); }

const Node* first_of(const std::vector<Node>& nodes, const FourCC& kind) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.kind == kind; });
  return it == nodes.end() ? nullptr : &*it;
}

Node* first_of(std::vector<Node>& nodes, const FourCC& kind) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.kind == kind; });
  return it == nodes.end() ? nullptr : &*it;
}

std::string kind_text(const FourCC& kind) {
  return text::utf8_lossy(as_chars(kind));
}

}  // namespace mov
