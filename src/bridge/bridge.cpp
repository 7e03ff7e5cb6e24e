#include "bridge/bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace kassa {

namespace {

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

}  // namespace

bridge::bridge(std::vector<facility*> facilities, access_check_fn access_check, command_fn commands)
    : facilities_(std::move(facilities)),
      access_check_(std::move(access_check)),
      commands_(std::move(commands)) {}

void bridge::handle(std::string_view name, const json& args, const call_context& ctx,
                    reply_fn reply) const noexcept {
    reply_fn answer;
    try {
        answer = once(std::move(reply));
    } catch (...) {
        return;  // out of memory before anything could be answered
    }
    try {
        if (name.find('|') != std::string_view::npos) {
            handle_facility(name, args, ctx, answer);
            return;
        }
        std::optional<outcome> result = commands_ ? commands_(name, args) : std::nullopt;
        answer(result ? std::move(*result) : outcome::failure(not_found(name)));
    } catch (...) {
        try {
            answer(outcome::failure(failure_text(std::current_exception())));
        } catch (...) {
            // Nothing more can be done: the reply itself failed.
        }
    }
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

std::string serialize_outcome(const outcome& result) noexcept {
    try {
        if (result.ok && !result.value_text.empty()) {
            return R"({"ok":true,"value":)" + result.value_text + "}";
        }
        json reply = json::object();
        reply["ok"] = result.ok;
        reply["value"] = result.value;
        return reply.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return R"({"ok":false,"value":"reply could not be written"})";
    }
}

std::optional<invocation> parse_invocation(std::string_view text) noexcept {
    try {
        json message = json::parse(text, nullptr, false);
        if (!message.is_object()) {
            return std::nullopt;
        }
        auto name = message.find("name");
        if (name == message.end() || !name->is_string()) {
            return std::nullopt;
        }
        invocation result{name->get<std::string>(), json::object()};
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
