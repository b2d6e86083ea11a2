#pragma once
// A text made piece by piece, joined whole: for the transports and callers that cannot take it
// as it comes. Each piece's memory goes as it is copied, so the peak is about one text.
#include <cstddef>
#include <string>
#include <vector>

#include "ipc/result.h"

namespace sarovel::ipc {

// `Source` gives `bool next(std::string&)` (false at the end or on failure) and `error()`
// (empty unless it failed).
template <class Source>
Result<std::string> join_pieces(Source& source) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t total = 0;
  while (source.next(piece)) {
    total += piece.size();
    pieces.push_back(std::move(piece));
  }
  if (!source.error().empty()) return Err{std::string(source.error())};
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string out;
  out.reserve(total);
  for (auto& p : pieces) {
    out.append(p);
    std::string().swap(p);
  }
  return out;
}

}  // namespace sarovel::ipc
