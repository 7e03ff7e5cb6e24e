#pragma once

#include <nlohmann/json.hpp>

namespace kassa {

// Every JSON value that crosses the bridge keeps its key order: records are written with their
// keys in declaration order, and the page may rely on it.
using json = nlohmann::ordered_json;

}  // namespace kassa
