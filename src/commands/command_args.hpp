#pragma once

// What the host commands share, inside this folder only: reading their named arguments, and the
// failures that are their answer as it stands.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "core/json.hpp"
#include "records/records.hpp"

namespace kassa::command_parts {

// A named argument that could not be obtained; what() is the full rejection text.
class invalid_args : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure that is the command's answer as it stands ("unknown path").
class command_failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The start of every invalid-args text.
inline std::string invalid_args_prefix(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

// Reads the named argument `key` with `read`, or fails with the invalid-args text naming the
// command. A value that is not an object has no keys.
template <class Read>
auto argument(const command_args& args, std::string_view key, Read read) {
    const std::string prefix = invalid_args_prefix(args.command, key);
    const json* value = nullptr;
    if (args.values.is_object()) {
        if (auto it = args.values.find(key); it != args.values.end()) {
            value = &*it;
        }
    }
    if (value == nullptr) {
        throw invalid_args(prefix + "command " + std::string(args.command) +
                           " missing required key " + std::string(key));
    }
    try {
        return read(*value);
    } catch (const read_error& e) {
        throw invalid_args(prefix + e.what());
    }
}

// A named argument that may be left out: absent or null means not given.
template <class Read>
auto optional_argument(const command_args& args, std::string_view key, Read read)
    -> std::optional<decltype(read(args.values))> {
    if (!args.values.is_object()) {
        return std::nullopt;
    }
    const auto it = args.values.find(key);
    if (it == args.values.end() || it->is_null()) {
        return std::nullopt;
    }
    return argument(args, key, read);
}

template <class Records>
json to_json_array(const Records& records) {
    json out = json::array();
    for (const auto& r : records) {
        out.push_back(to_json(r));
    }
    return out;
}

}  // namespace kassa::command_parts
