/*
 * Answers request paths from the embedded table through the two-argument overload.
 */
#include "assets/asset_server.hpp"

namespace kassa {

std::optional<served_asset> resolve_asset(std::string_view request_path) {
    return resolve_asset(request_path, embedded_assets());
}

}  // namespace kassa
