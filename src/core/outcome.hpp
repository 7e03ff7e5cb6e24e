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

    static outcome success(json v = nullptr) { return {true, std::move(v)}; }
    static outcome failure(std::string message) { return {false, json(std::move(message))}; }

    // The error text of a failure; empty for a success.
    [[nodiscard]] std::string error() const {
        return (!ok && value.is_string()) ? value.get<std::string>() : std::string{};
    }
};

}  // namespace kassa
