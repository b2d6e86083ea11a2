#pragma once
// The commit graph's JSON text, written from a graph that is given up row by row as its text
// grows: a whole history's rows and their text are each about as large, and would otherwise
// both be resident at once.
#include <string>

#include "models/graph.h"

namespace sarovel::services {

// The same text as json::to_json(graph); `graph` is left empty.
std::string graph_to_json_releasing(models::CommitGraph&& graph);

}  // namespace sarovel::services
