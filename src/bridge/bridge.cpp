#include "bridge/bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "core/json_reader.hpp"

namespace kassa {

namespace {

constexpr std::string_view success_envelope_head = R"({"ok":true,"value":)";

std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

// The text of an exception that escaped a command or a facility.
std::string failure_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Wraps a reply so that it runs at most once, whoever calls it.
reply_fn once(reply_fn reply) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, reply = std::move(reply)](outcome result) {
        if (!done->exchange(true)) {
            reply(std::move(result));
        }
    };
}

// Hands `run` a reply that answers at most once; whatever `run` throws is answered as a failure.
// Nothing escapes: a reply that cannot even be made (out of memory) is dropped.
template <typename Run>
void answer_once(reply_fn reply, Run&& run) noexcept {
    reply_fn answer;
    try {
        answer = once(std::move(reply));
    } catch (...) {
        return;  // out of memory before anything could be answered
    }
    try {
        run(answer);
    } catch (...) {
        try {
            answer(outcome::failure(failure_text(std::current_exception())));
        } catch (...) {
            // Nothing more can be done: the reply itself failed.
        }
    }
}

}  // namespace

bridge::bridge(std::vector<facility*> facilities, access_check_fn access_check, command_fn commands,
               command_text_fn text_commands)
    : facilities_(std::move(facilities)),
      access_check_(std::move(access_check)),
      commands_(std::move(commands)),
      text_commands_(std::move(text_commands)) {}

void bridge::handle_text(std::string_view name, std::string_view args_text,
                         reply_fn reply) const noexcept {
    answer_once(std::move(reply), [&](const reply_fn& answer) {
        std::optional<outcome> result = (text_commands_ && name.find('|') == std::string_view::npos)
                                            ? text_commands_(name, args_text)
                                            : std::nullopt;
        answer(result ? std::move(*result) : outcome::failure(not_found(name)));
    });
}

void bridge::handle(std::string_view name, const json& args, const call_context& ctx,
                    reply_fn reply) const noexcept {
    answer_once(std::move(reply), [&](const reply_fn& answer) {
        if (name.find('|') != std::string_view::npos) {
            handle_facility(name, args, ctx, answer);
            return;
        }
        std::optional<outcome> result = commands_ ? commands_(name, args) : std::nullopt;
        answer(result ? std::move(*result) : outcome::failure(not_found(name)));
    });
}

void bridge::handle_facility(std::string_view name, const json& args, call_context ctx,
                             const reply_fn& reply) const {
    const access_decision decision =
        access_check_ ? access_check_(name, ctx.window_label, ctx.origin) : access_decision{};
    if (!decision.allowed) {
        reply(outcome::failure(not_allowed(name)));
        return;
    }
    const std::size_t bar = name.find('|');
    const std::string_view facility_name = name.substr(0, bar);
    const std::string_view operation = name.substr(bar + 1);
    ctx.scope = decision.scope;
    for (facility* f : facilities_) {
        if (f->name() == facility_name) {
            if (f->invoke(operation, args, ctx, reply)) {
                return;
            }
            break;
        }
    }
    reply(outcome::failure(not_found(name)));
}

std::string serialize_outcome(outcome&& result) noexcept {
    try {
        if (result.ok && !result.value_text.empty()) {
            // The envelope goes around the written value in its own buffer, without a copy when
            // the buffer has room (as a grown buffer usually has).
            std::string text = std::move(result.value_text);
            text.insert(0, success_envelope_head);
            text += '}';
            return text;
        }
        json reply = json::object();
        reply["ok"] = result.ok;
        reply["value"] = std::move(result.value);
        return reply.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return R"({"ok":false,"value":"reply could not be written"})";
    }
}

std::string serialize_outcome(const outcome& result) noexcept {
    try {
        return serialize_outcome(outcome(result));
    } catch (...) {
        return R"({"ok":false,"value":"reply could not be written"})";
    }
}

namespace {

// The message read token by token, for a command that takes its arguments as text: the last
// "name" and the last "args" win, as in the parsed message. nullopt when the reader leaves the
// text to the parser or the message is not of that kind.
std::optional<invocation> invocation_with_text(std::string_view text,
                                               const reads_text_fn& reads_text) {
    using token = json_reader::token;
    json_reader reader(text);
    if (reader.next() != token::begin_object) {
        return std::nullopt;
    }
    std::optional<std::string> name;
    std::string_view args;
    for (token t = reader.next(); t != token::end_object; t = reader.next()) {
        if (t != token::key) {
            return std::nullopt;
        }
        const std::string_view key = reader.text();
        const bool is_name = key == "name";
        const bool is_args = key == "args";
        const token value = reader.next();
        const std::size_t begin = reader.token_begin();
        if (is_name) {
            name.reset();
            if (value == token::string) {
                name.emplace(reader.text());
            }
        }
        if (!reader.skip_value(value)) {
            return std::nullopt;
        }
        if (is_args) {
            args = value == token::begin_object ? text.substr(begin, reader.token_end() - begin)
                                                : std::string_view();
        }
    }
    if (reader.next() != token::end || !name || args.empty() || !reads_text(*name)) {
        return std::nullopt;
    }
    return invocation{std::move(*name), json(), std::string(args)};
}

}  // namespace

std::optional<invocation> parse_invocation(std::string_view text,
                                           const reads_text_fn& reads_text) noexcept {
    try {
        if (reads_text) {
            if (auto kept = invocation_with_text(text, reads_text)) {
                return kept;
            }
        }
        json message = json::parse(text, nullptr, false);
        if (!message.is_object()) {
            return std::nullopt;
        }
        auto name = message.find("name");
        if (name == message.end() || !name->is_string()) {
            return std::nullopt;
        }
        invocation result{name->get<std::string>(), json::object(), std::nullopt};
        auto args = message.find("args");
        if (args != message.end() && !args->is_null()) {
            result.args = std::move(*args);
        }
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace kassa
