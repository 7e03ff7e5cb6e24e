#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/command_runs.hpp"
#include "commands/fetched_catalogue.hpp"
#include "core/json_reader.hpp"
#include "core/utf8.hpp"
#include "db/catalogue.hpp"
#include "records/records.hpp"
#include "records/till.hpp"

// The cached catalogue: the page's own writes, the list as the page reads it, a catalogue answer
// the host keeps and hands on as what changed, and the validators kept beside it.

namespace kassa::command_parts {

namespace {

// The page writes the cache itself: what the host handed it last no longer says what the cache
// holds.
void forget_shown_catalogue(command_context& ctx) noexcept {
    if (ctx.memory != nullptr) {
        ctx.memory->catalogue.forget();
    }
}

// What reading the `products` array from text came to: the first bad product's text, the first
// failure of the database (each deferred: a failure of the text as a whole comes first).
struct streamed_products {
    bool well_formed = true;
    std::string bad_product;
    std::exception_ptr db_failure;
};

// Reads the products array whose begin `reader` has just returned and writes each product with
// `writer` as soon as it is complete; the writer is opened first.
streamed_products stream_products(json_reader& reader, db_state& db,
                                  std::optional<product_cache_writer>& writer) {
    streamed_products out;
    try {
        writer.emplace(db);
    } catch (...) {
        out.db_failure = std::current_exception();
    }
    const list_reading reading = read_products(reader, [&](const product& p) {
        if (out.db_failure) {
            return;
        }
        try {
            writer->add(p);
        } catch (...) {
            out.db_failure = std::current_exception();
        }
    });
    out.well_formed = reading.well_formed;
    out.bad_product = reading.error;
    return out;
}

// A count or number the host gave out: a non-negative integer.
std::uint64_t read_number_given(const json& value) {
    const std::int64_t n = read_i64(value);
    if (n < 0) {
        throw read_error("invalid value: integer `" + std::to_string(n) + "`, expected u64");
    }
    return static_cast<std::uint64_t>(n);
}

product_view view_of(const product& p) {
    return product_view{
        p.id,        p.sku,
        p.name,      p.category,
        p.price,     p.photo_url ? std::optional<std::string_view>(*p.photo_url) : std::nullopt,
        p.updated_at};
}

void append_products(std::string& out, const std::vector<product>& list,
                     const std::vector<std::size_t>* only = nullptr) {
    out += '[';
    const std::size_t count = only != nullptr ? only->size() : list.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += ',';
        }
        append_json(out, view_of(list[only != nullptr ? (*only)[i] : i]));
    }
    out += ']';
}

// The products of a catalogue answer's text, when every one of them is good and the text is read
// without the parser: well-formed UTF-8 without a byte-order mark, an array of product objects.
std::optional<std::vector<product>> read_fetched_products(std::string_view body) {
    if (!utf8::is_valid(body)) {
        return std::nullopt;
    }
    json_reader reader(body);
    if (reader.next() != json_reader::token::begin_array) {
        return std::nullopt;
    }
    std::vector<product> list;
    const list_reading reading = read_products(
        reader, [&list](const product& p) { list.push_back(p); }, true);
    if (!reading.well_formed || !reading.error.empty() ||
        reader.next() != json_reader::token::end) {
        return std::nullopt;
    }
    return list;
}

// Caches `list` unless the cache is known to hold the same products already: over the list the
// cache is known to hold, only the rows that differ are written. The failure's text when it could
// not.
std::optional<std::string> cache_unless_held(command_context& ctx,
                                             const std::vector<product>& list) {
    const shown_catalogue& shown = ctx.memory->catalogue;
    try {
        if (shown.version == 0 || !shown.cached) {
            if (shown.version == 0 && same_products_in_any_order(get_products(ctx.db), list)) {
                return std::nullopt;
            }
            cache_products(ctx.db, list);
            return std::nullopt;
        }
        const std::optional<cache_difference> change = difference_of(shown.products, list);
        if (!change) {
            cache_products(ctx.db, list);
        } else if (!change->put.empty() || !change->gone.empty()) {
            update_cached_products(ctx.db, change->put, change->gone);
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// The answer to take_catalogue_body once the list is read and cached (see there).
std::string catalogue_answer(std::uint64_t version, const std::optional<std::string>& cache_error,
                             const catalogue_change& change, const std::vector<product>& list) {
    std::string out = R"({"version":)" + std::to_string(version) + R"(,"cached":)" +
                      (cache_error ? "false" : "true");
    if (cache_error) {
        out += R"(,"cacheError":)" + json(utf8::make_valid(*cache_error)).dump();
    }
    if (change.same) {
        out += R"(,"same":true)";
    } else if (change.whole) {
        out += R"(,"products":)";
        append_products(out, list);
    } else {
        out += R"(,"changed":)";
        append_products(out, list, &change.changed);
        if (change.reordered) {
            out += R"(,"order":[)";
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                out += json(list[i].id).dump();
            }
            out += ']';
        }
    }
    out += '}';
    return out;
}

// `validators`: null forgets them; an object as get_catalogue_validators gives keeps them (a
// missing etag or lastModified is null).
std::optional<catalogue_validators> read_validators(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return read_catalogue_validators(value);
}

}  // namespace

command_value run_cache_products(const command_args& args, command_context& ctx) {
    forget_shown_catalogue(ctx);
    cache_products(
        ctx.db, argument(args, "products", [](const json& value) { return read_products(value); }));
    return nullptr;
}

// cache_products straight from its argument text: each product is written as soon as it has been
// read, and no tree of the whole list is built. Failures keep the order of the parsed path: text
// that does not parse, then the first bad product, then the database's failure. Anything out of
// the ordinary (text the reader leaves to the parser, `products` given twice or not as an array,
// no `products`) goes the parsed way.
command_value run_cache_products_text(std::string_view name, json_text args, command_context& ctx) {
    using token = json_reader::token;
    forget_shown_catalogue(ctx);
    std::optional<product_cache_writer> writer;
    const auto parsed_way = [&] {
        writer.reset();  // its transaction would keep the parsed way from writing
        const json parsed = json::parse(args.text);
        return run_cache_products(command_args{name, parsed}, ctx);
    };
    json_reader reader(args.text);
    if (reader.next() != token::begin_object) {
        return parsed_way();
    }
    std::optional<streamed_products> streamed;
    for (token t = reader.next(); t != token::end_object; t = reader.next()) {
        if (t != token::key) {
            return parsed_way();
        }
        const bool is_products = reader.text() == "products";
        const token value = reader.next();
        if (!is_products) {
            if (!reader.skip_value(value)) {
                return parsed_way();
            }
            continue;
        }
        if (streamed || value != token::begin_array) {
            return parsed_way();
        }
        streamed = stream_products(reader, ctx.db, writer);
        if (!streamed->well_formed) {
            return parsed_way();
        }
    }
    if (reader.next() != token::end || !streamed) {
        return parsed_way();
    }
    if (!streamed->bad_product.empty()) {
        throw invalid_args(invalid_args_prefix(name, "products") + streamed->bad_product);
    }
    if (streamed->db_failure) {
        std::rethrow_exception(streamed->db_failure);
    }
    writer->commit();
    return nullptr;
}

// Written straight from the rows: 10,000 products as a tree of JSON values cost more than a frame.
command_value run_get_products(const command_args& /*args*/, command_context& ctx) {
    // A product's text takes 300-400 bytes in a usual catalogue. Room for more is only reserved:
    // pages never written are never touched. Growing the text step by step instead copied it
    // several times over and touched twice its size in fresh memory.
    constexpr std::size_t reserved_per_product = 512;
    constexpr std::size_t reserved_at_most = std::size_t{64} << 20U;
    std::string out = "[";
    visit_products(
        ctx.db,
        [&out](const product_view& p) {
            if (out.size() > 1) {
                out += ',';
            }
            append_json(out, p);
        },
        [&out](std::size_t count) {
            out.reserve(2 + std::min(count, reserved_at_most / reserved_per_product) *
                                reserved_per_product);
        });
    out += ']';
    return command_value::written(std::move(out));
}

// take_catalogue_body {body, since}: the catalogue answer kept under `body` (see kept_bodies),
// cached, and what the page needs to show it. `since` is the version of the list the page shows
// (null: none of the host's). Answers {"text"} with the body as it is (made well-formed) when
// it is not a plain list of good products: the page reads such an answer itself, as before.
// Otherwise {"version", "cached", "cacheError"?} and one of "same": true (the page's list
// stands), "products" (the whole list) or "changed" (the products new or different since
// `since`, with "order", the ids in their new order, when those changed).
command_value run_take_catalogue_body(const command_args& args, command_context& ctx) {
    const std::uint64_t id = argument(args, "body", read_number_given);
    const std::optional<std::uint64_t> since = optional_argument(args, "since", read_number_given);
    if (ctx.memory == nullptr) {
        throw command_failure("no kept bodies here");
    }
    std::optional<std::string> body = ctx.memory->bodies.take(id);
    if (!body) {
        throw command_failure("the answer's body is no longer kept");
    }
    shown_catalogue& shown = ctx.memory->catalogue;
    std::optional<std::vector<product>> list = read_fetched_products(*body);
    if (!list) {
        shown.forget();
        return json{{"text", utf8::make_valid(*body)}};
    }
    body.reset();
    const std::optional<std::string> cache_error = cache_unless_held(ctx, *list);
    // The cache now holds `list`, not the list handed out last; should the answer fail to be
    // made, the next catalogue is written whole.
    shown.cached = false;

    catalogue_change change;
    const bool matched = since && shown.version != 0 && *since == shown.version;
    if (matched) {
        change = compare_catalogues(shown.products, *list);
    } else {
        change.whole = true;
    }
    if (!change.same) {
        shown.version = shown.next_version++;
    }
    std::string out = catalogue_answer(shown.version, cache_error, change, *list);
    shown.products = std::move(*list);
    shown.cached = !cache_error;
    return command_value::written(std::move(out));
}

// The validators kept with the cached catalogue: null, or
// {"pointId": text, "etag": text or null, "lastModified": text or null}.
command_value run_get_catalogue_validators(const command_args& /*args*/, command_context& ctx) {
    const auto v = get_catalogue_validators(ctx.db);
    if (!v) {
        return nullptr;
    }
    return to_json(*v);
}

command_value run_set_catalogue_validators(const command_args& args, command_context& ctx) {
    set_catalogue_validators(ctx.db, argument(args, "validators", read_validators));
    return nullptr;
}

}  // namespace kassa::command_parts
