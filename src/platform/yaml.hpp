// A thin layer over yaml-cpp: the documents of a text as nodes with their position in the source. A node
// reached through an alias is the node the anchor names, not a copy, so callers that walk a document budget
// their visits themselves. Nothing here throws.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tz::yaml {

// Zero-based offset, line and column of a node in the source; all -1 when unknown.
struct Mark {
  int pos = -1;
  int line = -1;
  int column = -1;
  bool is_null() const { return pos == -1 && line == -1 && column == -1; }
};

enum class NodeType { Undefined, Null, Scalar, Sequence, Map };

class Node {
 public:
  NodeType type() const;
  bool is_null() const { return type() == NodeType::Null; }
  bool is_scalar() const { return type() == NodeType::Scalar; }
  bool is_sequence() const { return type() == NodeType::Sequence; }
  bool is_map() const { return type() == NodeType::Map; }

  // The text of a scalar as written, quotes and escapes resolved; empty for other nodes.
  const std::string& scalar() const;
  // "?" for a plain scalar (its type comes from its spelling), "!" for a quoted one, else the explicit tag.
  const std::string& tag() const;
  Mark mark() const;

  // The items of a sequence, the key-value entries of a map, in document order; empty for other nodes.
  std::vector<Node> items() const;
  std::vector<std::pair<Node, Node>> entries() const;

  struct Impl;

 private:
  explicit Node(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend struct Loader;
};

struct Error {
  std::string message;
  Mark mark;
};

// Every document of `text`, in order.
std::expected<std::vector<Node>, Error> load_all(std::string_view text);

// Where the first node past the `limit`-th stands in `text`, counting nodes as written (an alias is not one)
// from the parser's events, without building the documents: nothing when there are no more. Cheap next to
// load_all(), so a text of too many nodes can be refused before it is built.
std::expected<std::optional<Mark>, Error> node_past(std::string_view text, std::size_t limit);

}  // namespace tz::yaml
