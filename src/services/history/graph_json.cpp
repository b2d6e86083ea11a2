#include "services/history/graph_json.h"

#include <malloc.h>

#include <string_view>
#include <utility>

#include "ipc/json.h"

namespace sarovel::services {

namespace {

// Text written between two returns of freed rows to the system.
constexpr size_t kTrimEvery = size_t(16) << 20;
// Below this, a graph is written as it is.
constexpr size_t kLargeRows = 20000;

size_t text_estimate(const models::CommitGraph& g) {
  size_t n = 64;
  for (const auto& node : g.nodes) {
    n += 230 + node.oid.size() + node.short_oid.size() + node.message.size() + node.author.size() +
         node.email.size() + (node.body ? node.body->size() : 0) + node.parents.size() * 43;
    n += (node.branches.size() + node.tags.size()) * 64;
  }
  for (const auto& e : g.edges) n += 90 + e.from_oid.size() + e.to_oid.size() + e.color.size();
  // escapes: a few per cent more
  return n + n / 16;
}

template <class T>
void put_releasing(std::string& out, std::vector<T>& rows, size_t& since_trim) {
  out.push_back('[');
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    size_t before = out.size();
    json::put(out, rows[i]);
    rows[i] = T{};
    since_trim += out.size() - before;
    if (since_trim >= kTrimEvery) {
      malloc_trim(0);
      since_trim = 0;
    }
  }
  std::vector<T>().swap(rows);
  out.push_back(']');
}

}  // namespace

std::string graph_to_json_releasing(models::CommitGraph&& graph) {
  models::CommitGraph g = std::move(graph);
  graph = models::CommitGraph{};
  if (g.nodes.size() < kLargeRows) return json::to_json(g);
  // The other fields as the record writes them, with the two lists empty; the lists are
  // written into their places. Should the record ever lead with other fields, the text is
  // written whole instead.
  std::vector<models::GraphNode> nodes = std::move(g.nodes);
  std::vector<models::GraphEdge> edges = std::move(g.edges);
  g.nodes.clear();
  g.edges.clear();
  std::string rest = json::to_json(g);
  constexpr std::string_view kHead = R"({"nodes":[],"edges":[])";
  if (!std::string_view(rest).starts_with(kHead)) {
    g.nodes = std::move(nodes);
    g.edges = std::move(edges);
    return json::to_json(g);
  }
  g.nodes = std::move(nodes);
  g.edges = std::move(edges);
  std::string out;
  // Reserved at once: the block is mapped, and its pages become resident only as they are written.
  out.reserve(text_estimate(g) + rest.size());
  size_t since_trim = 0;
  out.append(R"({"nodes":)");
  put_releasing(out, g.nodes, since_trim);
  out.append(R"(,"edges":)");
  put_releasing(out, g.edges, since_trim);
  out.append(std::string_view(rest).substr(kHead.size()));
  if (since_trim) malloc_trim(0);
  return out;
}

}  // namespace sarovel::services
