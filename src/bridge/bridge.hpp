#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "facilities/facility.hpp"
#include "policy/access_policy.hpp"

namespace kassa {

// Asks the access policy about "<facility>|<operation>" for a window label and a page origin.
using access_check_fn = std::function<access_decision(
    std::string_view operation, std::string_view window_label, std::string_view origin)>;

// Runs a host command synchronously; nullopt when the name is not a command.
using command_fn = std::function<std::optional<outcome>(std::string_view name, const json& args)>;
// The same for a command that reads its arguments from their JSON text.
using command_text_fn =
    std::function<std::optional<outcome>(std::string_view name, std::string_view args_text)>;

// Routes every invocation from the page: names with "|" go to a facility after the access check,
// all other names to the command dispatcher. Platform-neutral: the window backend hands it the
// decoded invocation and sends the reply back to the page.
//
// Whatever happens inside, the reply is called exactly once and no exception leaves handle().
class bridge {
  public:
    bridge(std::vector<facility*> facilities, access_check_fn access_check, command_fn commands,
           command_text_fn text_commands = {});

    void handle(std::string_view name, const json& args, const call_context& ctx,
                reply_fn reply) const noexcept;
    // A host command whose arguments were kept as JSON text (see parse_invocation).
    void handle_text(std::string_view name, std::string_view args_text,
                     reply_fn reply) const noexcept;

  private:
    void handle_facility(std::string_view name, const json& args, call_context ctx,
                         const reply_fn& reply) const;

    std::vector<facility*> facilities_;
    access_check_fn access_check_;
    command_fn commands_;
    command_text_fn text_commands_;
};

// The reply text that the page's relay reads: {"ok":true,"value":...} or
// {"ok":false,"value":"..."}. Never throws; invalid UTF-8 in strings is replaced rather than
// failing the reply.
// A taken outcome's value that was written out already (a catalogue of megabytes) becomes the
// reply in its own buffer, without a copy.
std::string serialize_outcome(outcome&& result) noexcept;
std::string serialize_outcome(const outcome& result) noexcept;

// Reads one invocation message {"name": "...", "args": {...}} sent by the relay.
// nullopt when the text is not such a message.
// For a command that reads its arguments from text (`reads_text` of its name is true) and whose
// arguments are an object, the arguments are not parsed: `args_text` holds their JSON text and
// `args` stays empty. The same messages are taken and refused either way.
struct invocation {
    std::string name;
    json args;
    std::optional<std::string> args_text;
};
using reads_text_fn = std::function<bool(std::string_view name)>;
std::optional<invocation> parse_invocation(std::string_view text,
                                           const reads_text_fn& reads_text = {}) noexcept;

}  // namespace kassa
