#include "platform/yaml.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <limits>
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

// Walks a text's parser events without building nodes: counts nodes, stopping at the first past the limit,
// and notes where each document starts.
class EventScan : public YAML::EventHandler {
 public:
  struct Past {
    YAML::Mark mark;
  };
  struct Stuck {
    YAML::Mark mark;
  };
  explicit EventScan(std::size_t limit) : limit_(limit) {}
  // yaml-cpp reads some malformed texts (one that opens with a "," outside brackets) as empty documents
  // without end, none of them moving past the last, so LoadAll never returns and its list grows until
  // memory runs out. A document that starts where the one before it did is that case.
  void OnDocumentStart(const YAML::Mark& m) override {
    if (previous_start_ && *previous_start_ == m.pos) throw Stuck{m};
    previous_start_ = m.pos;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& m, YAML::anchor_t) override { count(m); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark& m, const std::string&, YAML::anchor_t, const std::string&) override {
    count(m);
  }
  void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    count(m);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    count(m);
  }
  void OnMapEnd() override {}

 private:
  void count(const YAML::Mark& m) {
    if (++nodes_ > limit_) throw Past{m};
  }
  std::size_t limit_;
  std::size_t nodes_ = 0;
  std::optional<int> previous_start_;
};

// The parser words its nesting limit as a bad file; the user is told what is wrong with theirs.
Error deep_error(const YAML::DeepRecursion& e) {
  return Error{"YAML 嵌套层数过多（解析器至多 " + std::to_string(e.depth() - 1) + " 层）", mark_of(e.mark)};
}

Error stuck_error(const EventScan::Stuck& s) {
  return Error{"did not find expected node content", mark_of(s.mark)};
}

// Runs the scan over every document; Past propagates to the caller.
std::optional<Error> scan(const std::string& text, std::size_t limit) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  EventScan events(limit);
  try {
    while (parser.HandleNextDocument(events)) {
    }
  } catch (const EventScan::Stuck& s) {
    return stuck_error(s);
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
    if (auto stuck = scan(source, std::numeric_limits<std::size_t>::max())) {
      return std::unexpected(std::move(*stuck));
    }
    std::vector<YAML::Node> docs = YAML::LoadAll(source);
    std::vector<Node> out;
    out.reserve(docs.size());
    for (const auto& d : docs) out.push_back(Loader::wrap(d));
    return out;
  } catch (const YAML::DeepRecursion& e) {
    return std::unexpected(deep_error(e));
  } catch (const YAML::Exception& e) {
    return std::unexpected(Error{e.msg, mark_of(e.mark)});
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), Mark{}});
  }
}

std::expected<std::optional<Mark>, Error> node_past(std::string_view text, std::size_t limit) {
  try {
    if (auto stuck = scan(std::string(text), limit)) return std::unexpected(std::move(*stuck));
    return std::optional<Mark>();
  } catch (const EventScan::Past& p) {
    return std::optional<Mark>(mark_of(p.mark));
  } catch (const YAML::DeepRecursion& e) {
    return std::unexpected(deep_error(e));
  } catch (const YAML::Exception& e) {
    return std::unexpected(Error{e.msg, mark_of(e.mark)});
  } catch (const std::exception& e) {
    return std::unexpected(Error{e.what(), Mark{}});
  }
}

}  // namespace tz::yaml
