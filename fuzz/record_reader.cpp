// The record readers (Product, CartLine, LocalSale, the product list), fed either JSON text or a
// value built straight from the bytes (non-finite numbers, invalid UTF-8).
//
// Properties:
// - a refusal's message is one of the reader's texts, and a record object lacking a required key
//   is refused with the first missing key in field order;
// - an accepted record is written back with every field, the written text reads back to the same
//   record, and (object form) each text and number field holds exactly what the input held;
// - a product list read straight from its text gives the same products or the same failure.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "json_builder.hpp"
#include "records/records.hpp"

using kassa::json;

namespace {

struct record_kind {
    std::string_view name;  // as the length and type messages name it
    std::vector<std::string_view> keys;
    std::vector<std::string_view> optional_keys;
};

const record_kind product_kind{"struct Product",
                               {"id", "sku", "name", "category", "price", "photoUrl", "updatedAt"},
                               {"photoUrl"}};
const record_kind cart_line_kind{"struct CartLine", {"productId", "name", "unitPrice", "qty"}, {}};
const record_kind sale_kind{"struct LocalSale",
                            {"saleUuid", "timestamp", "userId", "deviceId", "pointId",
                             "paymentMethod", "total", "status", "lines"},
                            {}};

const std::array<const record_kind*, 3> kinds{&product_kind, &cart_line_kind, &sale_kind};

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<value>" of an invalid-type message: null, boolean `x`, integer `n`, floating point `x`,
// string "…", sequence, map.
bool is_value_description(std::string_view v) {
    if (v == "null" || v == "sequence" || v == "map" || v == "boolean `true`" ||
        v == "boolean `false`") {
        return true;
    }
    if (starts_with(v, "integer `") && v.ends_with('`')) {
        auto n = v.substr(9, v.size() - 10);
        if (!n.empty() && n.front() == '-') {
            n.remove_prefix(1);
        }
        return all_digits(n);
    }
    if (starts_with(v, "floating point `") && v.ends_with('`')) {
        return v.size() > 17;
    }
    return starts_with(v, "string \"") && v.size() >= 9 && v.ends_with('"');
}

bool is_reader_text(std::string_view m) {
    for (const auto* kind : kinds) {
        for (const auto key : kind->keys) {
            if (m == "missing field `" + std::string(key) + "`") {
                return true;
            }
        }
    }
    if (m == "invalid value: string with invalid UTF-8, expected a string") {
        return true;
    }
    if (starts_with(m, "invalid length ")) {
        const auto rest = m.substr(15);
        const auto comma = rest.find(", expected ");
        if (comma == std::string_view::npos || !all_digits(rest.substr(0, comma))) {
            return false;
        }
        const auto given = std::stoul(std::string(rest.substr(0, comma)));
        const auto what = rest.substr(comma + 11);
        if (what == "fewer elements in array") {
            return true;
        }
        return std::any_of(kinds.begin(), kinds.end(), [&](const record_kind* k) {
            return what == std::string(k->name) + " with " + std::to_string(k->keys.size()) +
                               " elements" &&
                   given < k->keys.size();
        });
    }
    if (starts_with(m, "invalid value: ") && m.ends_with(", expected a finite f64")) {
        const auto value = m.substr(15, m.size() - 15 - 23);
        return starts_with(value, "floating point `") && value.ends_with('`');
    }
    if (starts_with(m, "invalid type: ")) {
        const auto rest = m.substr(14);
        const auto comma = rest.rfind(", expected ");
        if (comma == std::string_view::npos) {
            return false;
        }
        const auto what = rest.substr(comma + 11);
        const bool known_what = what == "a string" || what == "f64" || what == "a sequence" ||
                                what == "struct Product" || what == "struct CartLine" ||
                                what == "struct LocalSale";
        return known_what && is_value_description(rest.substr(0, comma));
    }
    return false;
}

// The first required key missing from an object, in field order; empty when none is.
std::string first_missing(const json& value, const record_kind& kind) {
    for (const auto key : kind.keys) {
        const bool optional = std::find(kind.optional_keys.begin(), kind.optional_keys.end(),
                                        key) != kind.optional_keys.end();
        if (!optional && !value.contains(key)) {
            return std::string(key);
        }
    }
    return {};
}

// Object form: each field written back holds what the input held under its key.
void check_fields_kept(const json& input, const json& written, const record_kind& kind) {
    if (!input.is_object()) {
        return;
    }
    kassa::fuzz::check(written.size() == kind.keys.size(), "every field written");
    for (const auto key : kind.keys) {
        const auto it = input.find(key);
        const json& out = written.at(key);
        if (it == input.end() || it->is_null()) {
            kassa::fuzz::check(key == "photoUrl" && out.is_null(), "only photoUrl may be left out");
        } else if (it->is_string()) {
            kassa::fuzz::check(out == *it, "text field kept");
        } else if (it->is_number()) {
            kassa::fuzz::check(out.is_number_float() && out.get<double>() == it->get<double>(),
                               "number field kept as a float");
        } else {
            kassa::fuzz::check(key == "lines" && it->is_array() && out.size() == it->size(),
                               "lines kept");
        }
    }
}

template <class Read, class Write>
void check_reader(const json& input, const record_kind& kind, Read read, Write write) {
    try {
        const auto record = read(input);
        const json written = write(record);
        const std::string text = written.dump();
        kassa::fuzz::check(read(json::parse(text)) == record, "written record reads back the same");
        check_fields_kept(input, written, kind);
    } catch (const kassa::read_error& e) {
        const std::string_view message = e.what();
        kassa::fuzz::check(is_reader_text(message), e.what());
        if (input.is_object()) {
            const auto missing = first_missing(input, kind);
            if (!missing.empty()) {
                kassa::fuzz::check(message == "missing field `" + missing + "`", e.what());
            }
        }
    }
}

void check_product_list(const json& input) {
    try {
        const auto list = kassa::read_products(input);
        json written = json::array();
        for (const auto& p : list) {
            written.push_back(kassa::to_json(p));
        }
        kassa::fuzz::check(kassa::read_products(json::parse(written.dump())) == list,
                           "written list reads back the same");
    } catch (const kassa::read_error& e) {
        kassa::fuzz::check(is_reader_text(e.what()), e.what());
    }
}

const std::vector<std::string_view> all_keys = [] {
    std::vector<std::string_view> keys;
    for (const auto* kind : kinds) {
        keys.insert(keys.end(), kind->keys.begin(), kind->keys.end());
    }
    return keys;
}();

// The product list read straight from its text, as cache_products reads it: when the text
// reader takes the whole text, it hands over the same products, or fails with the same text, as
// the reader of the parsed list; and each product is written back as the JSON writer writes it.
void check_product_list_text(std::string_view text, const json& parsed) {
    kassa::json_reader reader(text);
    if (reader.next() != kassa::json_reader::token::begin_array) {
        return;
    }
    std::vector<kassa::product> streamed;
    const kassa::list_reading reading =
        kassa::read_products(reader, [&](const kassa::product& p) { streamed.push_back(p); });
    if (!reading.well_formed || reader.next() != kassa::json_reader::token::end) {
        return;  // left to the parser
    }
    std::string error;
    std::vector<kassa::product> products;
    try {
        products = kassa::read_products(parsed);
    } catch (const kassa::read_error& e) {
        error = e.what();
    }
    kassa::fuzz::check(reading.error == error, "same failure from the text");
    if (error.empty()) {
        kassa::fuzz::check(streamed == products, "same products from the text");
        for (const auto& p : products) {
            std::string written;
            kassa::append_json(
                written,
                kassa::product_view{
                    p.id, p.sku, p.name, p.category, p.price,
                    p.photo_url ? std::optional<std::string_view>(*p.photo_url) : std::nullopt,
                    p.updated_at});
            kassa::fuzz::check(written == kassa::to_json(p).dump(), "written as the writer does");
        }
    }
}

}  // namespace

// First byte: bit 0 chooses JSON text (the rest of the input) or a value built from the bytes;
// bits 1-2 choose the reader.
// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    json input;
    if ((mode & 1U) == 0) {
        input = json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                            nullptr, false);
        if (input.is_discarded()) {
            return 0;
        }
        if (((mode >> 1U) & 3U) == 3U) {
            check_product_list_text(
                std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), input);
        }
    } else {
        FuzzedDataProvider bytes(data + 1, size - 1);
        input = kassa::fuzz::build_json(bytes, all_keys);
    }
    switch ((mode >> 1U) & 3U) {
        case 0:
            check_reader(input, product_kind, kassa::read_product,
                         [](const kassa::product& r) { return kassa::to_json(r); });
            break;
        case 1:
            check_reader(input, cart_line_kind, kassa::read_cart_line,
                         [](const kassa::cart_line& r) { return kassa::to_json(r); });
            break;
        case 2:
            check_reader(input, sale_kind, kassa::read_local_sale,
                         [](const kassa::local_sale& r) { return kassa::to_json(r); });
            break;
        default:
            check_product_list(input);
            break;
    }
    return 0;
}
