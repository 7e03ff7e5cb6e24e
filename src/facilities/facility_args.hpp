/*
 * Reads typed arguments out of a facility call's JSON, giving an empty result instead of throwing
 * when one is missing or of the wrong kind, and builds the matching error text.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kassa::facility_args {

// A resource id argument: a non-negative whole JSON number.
inline std::optional<std::uint64_t> rid(const json& args, const char* key = "rid") {
    if (!args.is_object()) {
        return std::nullopt;
    }
    const auto it = args.find(key);
    if (it == args.end()) {
        return std::nullopt;
    }
    // Tested before the signed case, since is_number_integer() is also true for unsigned values
    // and those above the int64 range must not pass through int64_t.
    if (it->is_number_unsigned()) {
        return it->get<std::uint64_t>();
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // Below 2^53 a double holds each whole number exactly: 3.0 gives 3, while 3.5, -1.0 and
        // NaN are refused.
        if (v >= 0 && v < 9007199254740992.0 && std::floor(v) == v) {
            return static_cast<std::uint64_t>(v);
        }
    }
    return std::nullopt;
}

// A string argument; nullptr when missing or not a string.
inline const std::string* string(const json& args, const char* key) {
    if (!args.is_object()) {
        return nullptr;
    }
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return nullptr;
    }
    // Points into `args`, so it is valid only while that JSON value lives unchanged.
    return it->get_ptr<const std::string*>();
}

inline std::string invalid(std::string_view operation, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for operation `" + std::string(operation) + "`";
}

}  // namespace kassa::facility_args
