/*
 * Serves the page's one logging operation: it checks the level, then the message, answers the
 * first bad one with a failure, and otherwise hands the marked text to the shared writer.
 */
#include "facilities/log/log_facility.hpp"

#include <string>

#include "facilities/facility_args.hpp"

namespace kassa {

bool log_facility::invoke(std::string_view operation, const json& args, const call_context& /*ctx*/,
                          reply_fn reply) {
    if (operation != "write") {
        return false;
    }
    const std::string* level_text = facility_args::string(args, "level");
    const auto level = level_text != nullptr ? parse_log_level(*level_text) : std::nullopt;
    if (!level) {
        reply(outcome::failure(facility_args::invalid(operation, "level")));
        return true;
    }
    const std::string* message = facility_args::string(args, "message");
    if (message == nullptr) {
        reply(outcome::failure(facility_args::invalid(operation, "message")));
        return true;
    }
    if (writer_) {
        writer_->write(*level, "page: " + *message);
    }
    // Success does not promise a line in the file: the writer may drop the message, and without a
    // writer nothing is logged.
    reply(outcome::success());
    return true;
}

}  // namespace kassa
