/*
 * Turns a fuzzer's input into a nested JSON value and tells whether such a value could be written
 * as JSON text. build_json draws a kind, then the content, and calls itself for array elements and
 * object members; all calls share one provider, so the same input gives the same value. Depth,
 * element counts and the bytes left keep the result finite. spellable walks a finished value the
 * same way, so a test can tell when a round trip through text can be expected.
 */
#pragma once

// Builds a JSON value straight from fuzz bytes, reaching values that no JSON text can spell:
// non-finite numbers and strings with invalid UTF-8. Object keys are mostly drawn from `keys`,
// so the readers under test meet their own fields often.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace kassa::fuzz {

inline json build_json(FuzzedDataProvider& in, std::span<const std::string_view> keys,
                       int depth = 0) {
    // The order matters: array_v and above are the containers for the depth test below, and
    // kind_count must stay last as the bound of the draw. An exhausted provider returns the lowest
    // value, which is null_v.
    enum kind : std::uint8_t {
        null_v,
        bool_v,
        int_v,
        uint_v,
        float_v,
        odd_float_v,
        string_v,
        array_v,
        object_v,
        kind_count
    };
    const auto k = static_cast<kind>(in.ConsumeIntegralInRange<std::uint8_t>(0, kind_count - 1));
    // Containers are allowed at depths 0 to 6. At depth 7 a drawn array or object becomes null,
    // while a string or number stays as drawn.
    switch (depth > 6 && k >= array_v ? null_v : k) {
        case null_v:
            return nullptr;
        case bool_v:
            return in.ConsumeBool();
        case int_v:
            return in.ConsumeIntegral<std::int64_t>();
        case uint_v:
            // Reaches integers above the signed 64-bit maximum, which int_v cannot give.
            return in.ConsumeIntegral<std::uint64_t>();
        case float_v:
            return in.ConsumeFloatingPoint<double>();
        // ConsumeFloatingPoint yields finite numbers only, so NaN and the infinities need this
        // case.
        case odd_float_v: {
            switch (in.ConsumeIntegralInRange<int>(0, 4)) {
                case 0:
                    return std::numeric_limits<double>::quiet_NaN();
                case 1:
                    return std::numeric_limits<double>::infinity();
                case 2:
                    return -std::numeric_limits<double>::infinity();
                case 3:
                    return -0.0;
                default:
                    return std::numeric_limits<double>::denorm_min();
            }
        }
        case string_v:
            return in.ConsumeRandomLengthString(64);  // may be invalid UTF-8
        case array_v: {
            json a = json::array();
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 10);
            // Stops early when the input runs out; otherwise the rest would be filled with nulls.
            for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
                a.push_back(build_json(in, keys, depth + 1));
            }
            return a;
        }
        case object_v:
        default: {
            json o = json::object();
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 12);
            for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
                std::string key;
                // Takes a known key in 7 of 8 draws. The test for empty comes first because
                // keys.size() - 1 would wrap around.
                if (!keys.empty() && in.ConsumeIntegralInRange<int>(0, 7) != 0) {
                    key = keys[in.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
                } else {
                    key = in.ConsumeRandomLengthString(16);
                }
                // A key drawn twice replaces its earlier value, so the object may have fewer than
                // n members.
                o[key] = build_json(in, keys, depth + 1);
            }
            return o;
        }
    }
}

inline bool valid_utf8(std::string_view s) {
    return kassa::utf8::is_valid(s);
}

// True when JSON text can spell `value`: every string (keys included) is valid UTF-8 and every
// number finite.
inline bool spellable(const json& value) {
    if (value.is_string()) {
        return valid_utf8(value.get_ref<const std::string&>());
    }
    if (value.is_number_float()) {
        return std::isfinite(value.get<double>());
    }
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            if (!valid_utf8(key) || !spellable(element)) {
                return false;
            }
        }
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (!spellable(element)) {
                return false;
            }
        }
    }
    // Null, booleans, integers and empty containers end here.
    return true;
}

}  // namespace kassa::fuzz
