#pragma once
// A text made in chunks, joined whole: for the transports and callers that cannot take it as it
// comes. Each chunk's memory goes as it is copied, so the peak is about one text.
#include <cstddef>
#include <string>
#include <vector>

#include "ipc/result.h"

namespace sarovel::ipc {

// `Source` gives `bool next(std::string&)` (false at the end or on failure) and `error()`
// (empty unless it failed).
template <class Source>
Result<std::string> join_chunks(Source& source) {
  std::vector<std::string> chunks;
  std::string chunk;
  std::size_t total = 0;
  while (source.next(chunk)) {
    total += chunk.size();
    chunks.push_back(std::move(chunk));
  }
  if (!source.error().empty()) return Err{std::string(source.error())};
  if (chunks.size() == 1) return std::move(chunks.front());
  std::string out;
  out.reserve(total);
  for (auto& p : chunks) {
    out.append(p);
    std::string().swap(p);
  }
  return out;
}

}  // namespace sarovel::ipc
