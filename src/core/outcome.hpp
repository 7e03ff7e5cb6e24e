#pragma once

#include <string>
#include <utility>

#include "core/json.hpp"

namespace kassa {

// What one invocation over the bridge settles with: its JSON value on success, or an error text
// (carried as a JSON string) that the page receives as the rejection value itself.
struct outcome {
    bool ok = true;
    json value;
    // A success value that was written out as JSON text already (a large answer written straight
    // from the database); `value` is then null and the reply carries this text as it is.
    std::string value_text;

    static outcome success(json v = nullptr) { return {true, std::move(v), {}}; }
    static outcome success_text(std::string text) { return {true, nullptr, std::move(text)}; }
    static outcome failure(std::string message) { return {false, json(std::move(message)), {}}; }

    // The value as JSON, whichever way it is held.
    [[nodiscard]] json json_value() const {
        return value_text.empty() ? value : json::parse(value_text);
    }
    // The value as JSON text, whichever way it is held.
    [[nodiscard]] std::string value_dump() const {
        return value_text.empty() ? value.dump() : value_text;
    }

    // The error text of a failure; empty for a success.
    [[nodiscard]] std::string error() const {
        return (!ok && value.is_string()) ? value.get<std::string>() : std::string{};
    }
};

}  // namespace kassa
