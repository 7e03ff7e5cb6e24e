#include "db/db_state.hpp"

namespace kassa {

sqlite::connection open_connection(db_state& state) {
    struct opened {
        std::optional<sqlite::connection> conn;
        std::string error;
    };
    auto result = state.with_lock([](const std::optional<std::string>& path) -> opened {
        if (!path) {
            return {std::nullopt, "db not initialized"};
        }
        try {
            auto conn = sqlite::connection::open(*path, open_flags | SQLITE_OPEN_EXRESCODE);
            conn.busy_timeout(busy_timeout_ms);
            return {std::move(conn), {}};
        } catch (const sqlite::error& e) {
            return {std::nullopt, e.what()};
        }
    });
    if (!result.conn) {
        throw sqlite::error(result.error);
    }
    // Every commit of a command must survive a power cut: do not rely on the build's default.
    // Sorts that outgrow the page cache (the catalogue by name) stay in memory instead of going
    // through a temporary file.
    result.conn->execute_batch("PRAGMA synchronous = FULL; PRAGMA temp_store = MEMORY;");
    return std::move(*result.conn);
}

}  // namespace kassa
