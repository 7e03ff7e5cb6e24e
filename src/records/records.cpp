/*
 * Moves catalogue, cart, sale and receipt records between JSON and plain structs. On the way in,
 * tables of fields drive read_record, which takes a parsed object or a positional array, and
 * read_list repeats a reader over a sequence; anything of the wrong shape ends as a read_error.
 * Products have a second way in, straight from json_reader tokens: values are collected in slots,
 * checked once the whole product is consumed, then stored, with unusual kinds sent back through
 * the same field table so that the error texts agree. On the way out, to_json builds JSON values,
 * while append_json writes a product's text directly.
 */
#include "records/records.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace kassa {

namespace {

// Being [[noreturn]], it lets functions such as read_record and read_i64 end with this call and no
// return statement. A 5 where text was wanted gives "invalid type: integer `5`, expected a
// string".
[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
    throw read_error("invalid type: " + describe_json(value) + ", expected " +
                     std::string(expected));
}

bool valid_utf8(const std::string& s) {
    return utf8::is_valid(s);
}

// Doubles are written the way the JSON writer writes them (shortest text that reads back to the
// same value, with ".0" on whole numbers).
std::string float_text(double d) {
    // NaN and the infinities have to be caught before dump(), which writes them as null and would
    // make the message name the wrong kind of value.
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d < 0 ? "-inf" : "inf";
    }
    return json(d).dump();
}

std::optional<std::string> read_optional_string(const json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    return read_string(value);
}

// A record's field: its JSON key, whether it may be missing, and how to store its value.
template <class Record>
struct field {
    std::string_view key;
    // Covers a missing key only. A key that is present with null still goes to `read`, which
    // decides whether null is acceptable.
    bool optional = false;
    // A plain function pointer, so the table entries must be lambdas without captures. It is
    // called only with a value that was found.
    void (*read)(Record&, const json&) = nullptr;
};

// `what` names the expected record in the type and length messages. The record is built locally
// and returned only when complete, so a throw halfway leaves no partly filled record with the
// caller.
template <class Record, std::size_t N>
Record read_record(const json& value, const std::array<field<Record>, N>& fields,
                   std::string_view what) {
    Record record{};
    if (value.is_object()) {
        // Missing keys are looked for in a pass of their own, before a value is read. The product
        // {"id": 5} therefore reports "missing field `sku`", not the wrong type of `id`.
        for (const auto& f : fields) {
            if (!f.optional && !value.contains(f.key)) {
                throw read_error("missing field `" + std::string(f.key) + "`");
            }
        }
        // Going by the table and not by the object's keys means unknown keys are passed over, and
        // of several bad fields the one earliest in the table is reported.
        for (const auto& f : fields) {
            const auto it = value.find(f.key);
            if (it != value.end()) {
                f.read(record, *it);
            }
        }
        return record;
    }
    if (value.is_array()) {
        const std::size_t given = value.size();
        // Elements are read before the length is known to be right, so the first problem by
        // position wins: for a product, ["a", 5] fails on the type of 5, while ["a", "b"] gives
        // "invalid length 2, expected struct Product with 7 elements".
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= given) {
                throw read_error("invalid length " + std::to_string(given) + ", expected " +
                                 std::string(what) + " with " + std::to_string(N) + " elements");
            }
            fields.at(i).read(record, value[i]);
        }
        // Surplus elements are refused only after the first N were read, so a bad value among
        // those N is reported in preference to the excess.
        if (given > N) {
            throw read_error("invalid length " + std::to_string(given) +
                             ", expected fewer elements in array");
        }
        return record;
    }
    invalid_type(value, what);
}

// The order carries meaning: it is the order of the array form, the order in which errors are
// found, and the index that store_field switches on. A change here has to be matched in that
// switch, in product_field_count and in the element count spelled out in read_product_array.
const std::array<field<product>, 7> product_fields{{
    {"id", false, [](product& r, const json& v) { r.id = read_string(v); }},
    {"sku", false, [](product& r, const json& v) { r.sku = read_string(v); }},
    {"name", false, [](product& r, const json& v) { r.name = read_string(v); }},
    {"category", false, [](product& r, const json& v) { r.category = read_string(v); }},
    {"price", false, [](product& r, const json& v) { r.price = read_f64(v); }},
    {"photoUrl", true, [](product& r, const json& v) { r.photo_url = read_optional_string(v); }},
    {"updatedAt", false, [](product& r, const json& v) { r.updated_at = read_string(v); }},
}};

const std::array<field<cart_line>, 4> cart_line_fields{{
    {"productId", false, [](cart_line& r, const json& v) { r.product_id = read_string(v); }},
    {"name", false, [](cart_line& r, const json& v) { r.name = read_string(v); }},
    {"unitPrice", false, [](cart_line& r, const json& v) { r.unit_price = read_f64(v); }},
    {"qty", false, [](cart_line& r, const json& v) { r.qty = read_f64(v); }},
}};

// All or nothing: the first bad element throws out of the loop and the elements already read are
// dropped. An empty array gives an empty list.
template <class Record, class Reader>
std::vector<Record> read_list(const json& value, Reader read_one) {
    if (!value.is_array()) {
        invalid_type(value, "a sequence");
    }
    std::vector<Record> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        out.push_back(read_one(element));
    }
    return out;
}

// Texts such as `status`, `paymentMethod` and `timestamp` are checked only for being strings;
// their content is not compared with a set of known values or parsed. One bad entry in `lines`
// fails the whole sale.
const std::array<field<local_sale>, 9> local_sale_fields{{
    {"saleUuid", false, [](local_sale& r, const json& v) { r.sale_uuid = read_string(v); }},
    {"timestamp", false, [](local_sale& r, const json& v) { r.timestamp = read_string(v); }},
    {"userId", false, [](local_sale& r, const json& v) { r.user_id = read_string(v); }},
    {"deviceId", false, [](local_sale& r, const json& v) { r.device_id = read_string(v); }},
    {"pointId", false, [](local_sale& r, const json& v) { r.point_id = read_string(v); }},
    {"paymentMethod", false,
     [](local_sale& r, const json& v) { r.payment_method = read_string(v); }},
    {"total", false, [](local_sale& r, const json& v) { r.total = read_f64(v); }},
    {"status", false, [](local_sale& r, const json& v) { r.status = read_string(v); }},
    {"lines", false,
     [](local_sale& r, const json& v) { r.lines = read_list<cart_line>(v, read_cart_line); }},
}};

// `id` has no entry, so a receipt read from JSON keeps the default 0 even though to_json writes
// the number: a receipt written with id 12 reads back with id 0.
const std::array<field<parked_receipt>, 3> parked_receipt_fields{{
    {"pointId", false, [](parked_receipt& r, const json& v) { r.point_id = read_string(v); }},
    {"parkedAt", false, [](parked_receipt& r, const json& v) { r.parked_at = read_string(v); }},
    {"lines", false,
     [](parked_receipt& r, const json& v) { r.lines = read_list<cart_line>(v, read_cart_line); }},
}};

const std::array<field<receipt_header>, 3> receipt_header_fields{{
    {"company", false, [](receipt_header& r, const json& v) { r.company = read_string(v); }},
    {"point", false, [](receipt_header& r, const json& v) { r.point = read_string(v); }},
    {"cashier", false, [](receipt_header& r, const json& v) { r.cashier = read_string(v); }},
}};

}  // namespace

// Scalars are named with their value, containers by kind alone, so a message does not grow with
// the content of a large object or array.
std::string describe_json(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case json::value_t::string:
            // With the default handler dump() throws its own exception on invalid UTF-8. Replacing
            // the bad bytes lets the caller still raise its read_error. dump() also supplies the
            // quotes and escapes.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
        default:
            return "unknown value";
    }
}

std::string read_string(const json& value) {
    if (!value.is_string()) {
        invalid_type(value, "a string");
    }
    // Borrowed by reference so that the text is copied only once it has passed the check.
    const auto& s = value.get_ref<const std::string&>();
    if (!valid_utf8(s)) {
        throw read_error("invalid value: string with invalid UTF-8, expected a string");
    }
    return s;
}

// Integers are accepted as well and converted, so 5 reads as 5.0. Above 2^53 a double cannot hold
// every integer: 9007199254740993 becomes 9007199254740992.
double read_f64(const json& value) {
    if (!value.is_number()) {
        invalid_type(value, "f64");
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
        // Would be written back as null: refuse it instead of storing a value that cannot return.
        throw read_error("invalid value: " + describe_json(value) + ", expected a finite f64");
    }
    return d;
}

// The JSON library keeps signed and unsigned integers apart, and is_number_integer() is true for
// both, hence the extra test. Floating-point values are refused even when whole: 5.0 gives an
// invalid type.
std::int64_t read_i64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 passes, 9223372036854775808
        // is refused instead of turning negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw read_error("invalid value: " + describe_json(value) + ", expected i64");
        }
        return static_cast<std::int64_t>(u);
    }
    invalid_type(value, "i64");
}

product read_product(const json& value) {
    return read_record(value, product_fields, "struct Product");
}

cart_line read_cart_line(const json& value) {
    return read_record(value, cart_line_fields, "struct CartLine");
}

local_sale read_local_sale(const json& value) {
    return read_record(value, local_sale_fields, "struct LocalSale");
}

std::vector<product> read_products(const json& value) {
    return read_list<product>(value, read_product);
}

std::vector<cart_line> read_cart_lines(const json& value) {
    return read_list<cart_line>(value, read_cart_line);
}

parked_receipt read_parked_receipt(const json& value) {
    return read_record(value, parked_receipt_fields, "struct ParkedReceipt");
}

receipt_header read_receipt_header(const json& value) {
    return read_record(value, receipt_header_fields, "struct ReceiptHeader");
}

namespace {

using token = json_reader::token;

// One field's value as read from the text: the last one given for its key.
struct field_slot {
    // Tells a key that was given, even with null, from one that was absent; the other members mean
    // something only when this is set.
    bool seen = false;
    // Selects which of the members below holds the value. The rest may still hold what an earlier
    // product left there.
    token kind = token::literal_null;
    std::string text;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
};

// Takes the value whose first token is `first` into `slot`; an object or an array is only
// noted as such. False when the text is refused.
bool take_value(json_reader& reader, token first, field_slot& slot) {
    slot.seen = true;
    slot.kind = first;
    switch (first) {
        // The text is copied into the slot because it is needed after the reader has gone on to
        // later tokens. assign() can reuse the capacity from earlier products.
        case token::string:
            slot.text.assign(reader.text());
            return true;
        case token::number_integer:
            slot.integer = reader.integer();
            return true;
        case token::number_unsigned:
            slot.unsigned_integer = reader.unsigned_integer();
            return true;
        case token::number_float:
            slot.floating = reader.floating();
            return true;
        case token::literal_true:
        case token::literal_false:
        case token::literal_null:
            return true;
        case token::begin_object:
        case token::begin_array:
            // The content is passed over but still has to be well-formed. No product field accepts
            // a container, so its kind is enough for the error message.
            return reader.skip_value(first);
        default:
            return false;
    }
}

// The parsed value the slot stands for, as far as the readers look at it (an object or an array
// is only ever named).
json slot_json(const field_slot& slot) {
    // A container comes back empty whatever it held in the text, which is sufficient because
    // describe_json says just "map" or "sequence" for it.
    switch (slot.kind) {
        case token::string:
            return slot.text;
        case token::number_integer:
            return slot.integer;
        case token::number_unsigned:
            return slot.unsigned_integer;
        case token::number_float:
            return slot.floating;
        case token::literal_true:
            return true;
        case token::literal_false:
            return false;
        case token::begin_object:
            return json::object();
        case token::begin_array:
            return json::array();
        default:
            return nullptr;
    }
}

bool is_number(token kind) {
    return kind == token::number_integer || kind == token::number_unsigned ||
           kind == token::number_float;
}

// Call it only for a kind that is_number accepts; another kind falls to the default branch and
// would return whatever number the slot last held.
double slot_number(const field_slot& slot) {
    switch (slot.kind) {
        case token::number_integer:
            return static_cast<double>(slot.integer);
        case token::number_unsigned:
            return static_cast<double>(slot.unsigned_integer);
        default:
            return slot.floating;
    }
}

// The reader hands over well-formed UTF-8 only; an escaped NUL is all that read_string refuses.
bool good_string(const field_slot& slot) {
    return slot.kind == token::string && slot.text.find('\0') == std::string::npos;
}

// Stores field `index` of a product from its slot. The common kinds are stored directly; any
// other goes through the field's reader on the equivalent parsed value, which throws the
// read_error that reading the parsed record gives.
void store_field(product& p, std::size_t index, const field_slot& slot) {
    // Stays null for the price, the photo and an unknown index, so that the shared string branch
    // after the switch applies to the required texts alone.
    std::string* text_member = nullptr;
    switch (index) {
        case 0:
            text_member = &p.id;
            break;
        case 1:
            text_member = &p.sku;
            break;
        case 2:
            text_member = &p.name;
            break;
        case 3:
            text_member = &p.category;
            break;
        case 6:
            text_member = &p.updated_at;
            break;
        case 4:
            // Any number kind will do, as in read_f64. A price given as "12" leaves the switch and
            // is refused at the end with "invalid type: string "12", expected f64".
            if (is_number(slot.kind)) {
                p.price = slot_number(slot);  // the reader takes finite numbers only
                return;
            }
            break;
        case 5:
            if (slot.kind == token::literal_null) {
                p.photo_url.reset();
                return;
            }
            if (good_string(slot)) {
                p.photo_url.emplace(slot.text);
                return;
            }
            break;
        default:
            break;
    }
    if (text_member != nullptr && good_string(slot)) {
        text_member->assign(slot.text);
        return;
    }
    product_fields.at(index).read(p, slot_json(slot));
}

// The index of the product field named `key`, or the number of fields.
std::size_t product_field_index(std::string_view key) {
    // Keys are compared exactly, case included, so "photourl" counts as unknown. Returning the
    // size gives callers an index no field has.
    for (std::size_t i = 0; i < product_fields.size(); ++i) {
        if (product_fields.at(i).key == key) {
            return i;
        }
    }
    return product_fields.size();
}

// Has to equal product_fields.size(): read_product_object compares product_field_index's "not
// found" result with this constant.
constexpr std::size_t product_field_count = 7;
using product_slots = std::array<field_slot, product_field_count>;

// The object form, after its begin: the last value of each known key, checked once the whole
// object has been read.
bool read_product_object(json_reader& reader, product& p, product_slots& slots) {
    for (token t = reader.next(); t != token::end_object; t = reader.next()) {
        if (t != token::key) {
            return false;
        }
        // The key is turned into an index before the next token is read, so nothing depends on
        // reader.text() once the reader has moved on.
        const std::size_t index = product_field_index(reader.text());
        const token value = reader.next();
        // A repeated key overwrites its slot, and only the last value is ever checked: "price":"x"
        // followed by "price":2 is accepted as 2. Values of unknown keys are skipped but must be
        // well-formed.
        if (index == product_field_count ? !reader.skip_value(value)
                                         : !take_value(reader, value, slots.at(index))) {
            return false;
        }
    }
    // All required keys are checked before a value is stored, the same precedence as in
    // read_record.
    for (std::size_t i = 0; i < product_field_count; ++i) {
        if (!product_fields.at(i).optional && !slots.at(i).seen) {
            throw read_error("missing field `" + std::string(product_fields.at(i).key) + "`");
        }
    }
    // `p` still holds the previous product. The required fields are all overwritten below, but a
    // missing `photoUrl` would otherwise inherit the last product's photo.
    p.photo_url.reset();
    for (std::size_t i = 0; i < product_field_count; ++i) {
        if (slots.at(i).seen) {
            store_field(p, i, slots.at(i));
        }
    }
    return true;
}

// The array form, after its begin: the fields in order, then the length.
bool read_product_array(json_reader& reader, product& p, product_slots& slots) {
    std::size_t given = 0;
    for (token t = reader.next(); t != token::end_array; t = reader.next()) {
        // Elements past the seventh have no slot; they are skipped yet counted, since the final
        // message states the full length. With nine elements it says "invalid length 9".
        if (given < product_field_count ? !take_value(reader, t, slots.at(given))
                                        : !reader.skip_value(t)) {
            return false;
        }
        ++given;
    }
    for (std::size_t i = 0; i < product_field_count; ++i) {
        // Short arrays are noticed here and not before the loop, so a wrong type among the given
        // elements is reported first, as read_record does.
        if (i >= given) {
            throw read_error("invalid length " + std::to_string(given) +
                             ", expected struct Product with 7 elements");
        }
        store_field(p, i, slots.at(i));
    }
    if (given > product_field_count) {
        throw read_error("invalid length " + std::to_string(given) +
                         ", expected fewer elements in array");
    }
    return true;
}

// Reads one product whose first token is `first` into `p`, in the order and with the texts of
// read_record: the whole value is read before any check. Throws read_error for a bad product;
// false when the text is refused.
bool read_product_from(json_reader& reader, token first, product& p, product_slots& slots,
                       bool objects_only) {
    for (auto& slot : slots) {
        // Clearing the flag is enough. A slot's kind is rewritten whenever it is filled, and
        // leaving the strings alone keeps their buffers for the next product.
        slot.seen = false;
    }
    if (first == token::begin_object) {
        return read_product_object(reader, p, slots);
    }
    if (first == token::begin_array && !objects_only) {
        return read_product_array(reader, p, slots);
    }
    // Reached by scalars, and by arrays when only objects are allowed. The value is consumed
    // before the throw so that the caller can carry on with the next element.
    field_slot scalar;
    if (!take_value(reader, first, scalar)) {
        return false;
    }
    invalid_type(slot_json(scalar), "struct Product");
}

}  // namespace

list_reading read_products(json_reader& reader, const std::function<void(const product&)>& each,
                           bool objects_only) {
    list_reading out;
    // Slots and product live outside the loop so their string buffers serve the whole list.
    product_slots slots;
    product p;
    for (;;) {
        const token t = reader.next();
        if (t == token::end_array) {
            return out;
        }
        // The error text doubles as the "already failed" flag, which works because the read_error
        // messages raised here are not empty. From then on elements are skipped, and a later
        // syntax problem still clears well_formed.
        if (!out.error.empty()) {
            if (!reader.skip_value(t)) {
                out.well_formed = false;
                return out;
            }
            continue;
        }
        try {
            if (!read_product_from(reader, t, p, slots, objects_only)) {
                out.well_formed = false;
                return out;
            }
        } catch (const read_error& e) {
            out.error = e.what();
            // Continuing is possible because the bad product was read to its end before the throw,
            // leaving the reader at the next element.
            continue;
        }
        // Kept outside the try block: a read_error thrown by the callback reaches the caller and
        // is not mistaken for a bad product.
        each(p);
    }
}

json to_json(const product& p) {
    json out = json::object();
    out["id"] = p.id;
    out["sku"] = p.sku;
    out["name"] = p.name;
    out["category"] = p.category;
    out["price"] = p.price;
    // The key is written even without a photo. Both branches are wrapped in json because the
    // conditional operator needs one common type.
    out["photoUrl"] = p.photo_url ? json(*p.photo_url) : json(nullptr);
    out["updatedAt"] = p.updated_at;
    return out;
}

namespace {

// A JSON string as the JSON writer writes it: quotes, backslashes and control characters escaped
// (the short forms where there is one, else \u00xx), everything else as it is.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // Start of the stretch not yet copied. Plain characters only advance `i` and are appended in
    // one piece when an escape or the end is met.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would pass
        // for control characters; as unsigned they are 0x80 or more and stay as they are.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // For a"b the quote at index 1 flushes "a" and moves the run to 2; the escape follows, and
        // "b" is appended after the loop.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                out += "\\u00";
                out += hex_digit(c >> 4U);
                out += hex_digit(c);
            }
        }
    }
    // When the last character was escaped, `run` equals the size, for which substr() returns an
    // empty view and does not throw.
    out.append(text.substr(run));
    out += '"';
}

}  // namespace

// Keys and punctuation are spelled out by hand, so a field added to or renamed in to_json(const
// product&) has to be changed here too. Text already in `out` is kept.
void append_json(std::string& out, const product_view& p) {
    out += R"({"id":)";
    append_json_string(out, p.id);
    out += R"(,"sku":)";
    append_json_string(out, p.sku);
    out += R"(,"name":)";
    append_json_string(out, p.name);
    out += R"(,"category":)";
    append_json_string(out, p.category);
    out += R"(,"price":)";
    // Going through the JSON writer gives the price the same digits as to_json: 2.0 is written as
    // "2.0", not "2".
    out += json(p.price).dump();
    out += R"(,"photoUrl":)";
    if (p.photo_url) {
        append_json_string(out, *p.photo_url);
    } else {
        out += "null";
    }
    out += R"(,"updatedAt":)";
    append_json_string(out, p.updated_at);
    out += '}';
}

json to_json(const cart_line& line) {
    json out = json::object();
    out["productId"] = line.product_id;
    out["name"] = line.name;
    out["unitPrice"] = line.unit_price;
    out["qty"] = line.qty;
    return out;
}

json to_json(const local_sale& sale) {
    json out = json::object();
    out["saleUuid"] = sale.sale_uuid;
    out["timestamp"] = sale.timestamp;
    out["userId"] = sale.user_id;
    out["deviceId"] = sale.device_id;
    out["pointId"] = sale.point_id;
    out["paymentMethod"] = sale.payment_method;
    out["total"] = sale.total;
    out["status"] = sale.status;
    // Picks the overload for a vector of lines, which yields an array even for a sale without
    // lines.
    out["lines"] = to_json(sale.lines);
    return out;
}

json to_json(const std::vector<cart_line>& lines) {
    json out = json::array();
    for (const auto& line : lines) {
        out.push_back(to_json(line));
    }
    return out;
}

json to_json(const parked_receipt& receipt) {
    json out = json::object();
    out["id"] = receipt.id;
    out["pointId"] = receipt.point_id;
    out["parkedAt"] = receipt.parked_at;
    out["lines"] = to_json(receipt.lines);
    return out;
}

// `lineCount` and `total` are copied from the summary as given; nothing is added up here, so
// whoever fills it must keep them in step with the lines.
json to_json(const parked_receipt_summary& summary) {
    json out = json::object();
    out["id"] = summary.id;
    out["parkedAt"] = summary.parked_at;
    out["lineCount"] = summary.line_count;
    out["total"] = summary.total;
    return out;
}

}  // namespace kassa
