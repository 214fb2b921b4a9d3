#include "platform/yaml.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <optional>
#include <sstream>

namespace tz::yaml {

struct Node::Impl {
  YAML::Node node;
};

struct Loader {
  static Node wrap(const YAML::Node& n) { return Node(std::make_shared<const Node::Impl>(Node::Impl{n})); }
};

namespace {

const std::string kEmpty;

Mark mark_of(const YAML::Mark& m) {
  return Mark{m.pos, m.line, m.column};
}

// Sees where each document of a parse starts, and nothing else.
class DocumentStarts : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
  }
  void OnMapEnd() override {}

  YAML::Mark start;
};

// yaml-cpp reads some malformed texts (one that opens with a "," outside brackets) as empty documents
// without end, none of them moving past the last, so LoadAll never returns and its list grows until memory
// runs out. A first pass over the parser's events, building no nodes, finds the document that starts where
// the one before it did.
std::optional<Error> stuck_document(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentStarts starts;
  std::optional<int> previous;
  while (parser.HandleNextDocument(starts)) {
    if (previous && *previous == starts.start.pos) {
      return Error{"did not find expected node content", mark_of(starts.start)};
    }
    previous = starts.start.pos;
  }
  return std::nullopt;
}

}  // namespace

NodeType Node::type() const {
  if (!impl_ || !impl_->node.IsDefined()) return NodeType::Undefined;
  switch (impl_->node.Type()) {
    case YAML::NodeType::Null:
      return NodeType::Null;
    case YAML::NodeType::Scalar:
      return NodeType::Scalar;
    case YAML::NodeType::Sequence:
      return NodeType::Sequence;
    case YAML::NodeType::Map:
      return NodeType::Map;
    default:
      return NodeType::Undefined;
  }
}

const std::string& Node::scalar() const {
  return impl_ && impl_->node.IsScalar() ? impl_->node.Scalar() : kEmpty;
}

const std::string& Node::tag() const {
  return impl_ && impl_->node.IsDefined() ? impl_->node.Tag() : kEmpty;
}

Mark Node::mark() const {
  return impl_ && impl_->node.IsDefined() ? mark_of(impl_->node.Mark()) : Mark{};
}

std::vector<Node> Node::items() const {
  std::vector<Node> out;
  if (!is_sequence()) return out;
  out.reserve(impl_->node.size());
  for (const auto& item : impl_->node) out.push_back(Loader::wrap(item));
  return out;
}

std::vector<std::pair<Node, Node>> Node::entries() const {
  std::vector<std::pair<Node, Node>> out;
  if (!is_map()) return out;
  out.reserve(impl_->node.size());
  for (auto it = impl_->node.begin(); it != impl_->node.end(); ++it) {
    out.emplace_back(Loader::wrap(it->first), Loader::wrap(it->second));
  }
  return out;
}

std::expected<std::vector<Node>, Error> load_all(std::string_view text) {
  try {
    const std::string source(text);
    if (auto stuck = stuck_document(source)) return std::unexpected(std::move(*stuck));
    std::vector<YAML::Node> docs = YAML::LoadAll(source);
    std::vector<Node> out;
    out.reserve(docs.size());
    for (const auto& d : docs) out.push_back(Loader::wrap(d));
    return out;
  } catch (const YAML::Exception& e) {
    return std::unexpected(Error{e.msg, mark_of(e.mark)});
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), Mark{}});
  }
}

}  // namespace tz::yaml
