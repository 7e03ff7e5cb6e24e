#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"

namespace kassa {

// One entry of the cached catalogue (table `products`).
struct product {
    std::string id;
    std::string sku;
    std::string name;
    std::string category;
    double price = 0;
    std::optional<std::string> photo_url;  // none: NULL in the table, null in JSON
    std::string updated_at;

    friend bool operator==(const product&, const product&) = default;
};

// A product whose texts are borrowed, e.g. from a database row.
struct product_view {
    std::string_view id;
    std::string_view sku;
    std::string_view name;
    std::string_view category;
    double price = 0;
    std::optional<std::string_view> photo_url;
    std::string_view updated_at;
};

// One line of a receipt (table `sale_lines`, joined to its sale by `sale_uuid`).
struct cart_line {
    std::string product_id;
    std::string name;
    double unit_price = 0;
    double qty = 0;

    friend bool operator==(const cart_line&, const cart_line&) = default;
};

// One recorded sale with its lines (table `sales` plus its `sale_lines` rows).
struct local_sale {
    std::string sale_uuid;
    std::string timestamp;
    std::string user_id;
    std::string device_id;
    std::string point_id;
    std::string payment_method;
    double total = 0;
    std::string status;
    std::vector<cart_line> lines;

    friend bool operator==(const local_sale&, const local_sale&) = default;
};

// A receipt put aside at a sales point (table `parked_receipts`): its lines as they were, unit
// prices included. `id` is the host's number for it (0 before it is stored).
struct parked_receipt {
    std::int64_t id = 0;
    std::string point_id;
    std::string parked_at;
    std::vector<cart_line> lines;

    friend bool operator==(const parked_receipt&, const parked_receipt&) = default;
};

// What a sale's slip shows beyond the sale itself: the company, the sales point and the cashier
// (table `receipt_headers`), stored with the sale so that its slip prints again as it was.
struct receipt_header {
    std::string company;
    std::string point;
    std::string cashier;

    friend bool operator==(const receipt_header&, const receipt_header&) = default;
};

// What a sale's slip is printed from: the sale with its lines and what was stored beside it.
struct stored_receipt {
    local_sale sale;
    std::optional<receipt_header> header;  // none for a sale stored without one
    // The cash handed over and the change, when they were entered (table `sale_cash`).
    std::optional<double> received;
    std::optional<double> change;
    // The login the sale's cashier signed in with, when known (table `cashiers`).
    std::optional<std::string> cashier_login;
    // On a refund, the sale it refunds (table `sale_refunds`).
    std::optional<std::string> refund_of;
};

// What the list of parked receipts shows of one: `total` is the sum of unit price × quantity over
// the lines in their order, starting from 0.
struct parked_receipt_summary {
    std::int64_t id = 0;
    std::string parked_at;
    std::int64_t line_count = 0;
    double total = 0;

    friend bool operator==(const parked_receipt_summary&, const parked_receipt_summary&) = default;
};

// A JSON value that does not have the shape a reader asked for. what() is the reader's message,
// e.g. "missing field `lines`" or "invalid type: integer `5`, expected a string".
class read_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Readers: a record is a JSON object with its camel-case keys (unknown keys ignored), or a JSON
// array of its field values in declaration order. Each throws read_error.
product read_product(const json& value);
cart_line read_cart_line(const json& value);
local_sale read_local_sale(const json& value);
std::vector<product> read_products(const json& value);
std::vector<cart_line> read_cart_lines(const json& value);
// A receipt to park: `pointId`, `parkedAt` and `lines` (an `id` given is ignored).
parked_receipt read_parked_receipt(const json& value);
// A slip's header: `company`, `point` and `cashier`.
receipt_header read_receipt_header(const json& value);

// What reading a list of records straight from JSON text came to.
struct list_reading {
    bool well_formed = true;  // false: the reader refused the text (see json_reader)
    std::string error;        // the first bad record's read_error text; empty when all were good
};

// Reads the products of the JSON array whose begin `reader` has just returned, through its end,
// and hands each good product to `each` as soon as it is complete (the object is reused: copy
// what you keep). The records and the error text are those of read_products over the parsed
// array. After the first bad product the rest is only checked for well-formedness and `each` is
// not called again. With `objects_only`, a product given as an array (which read_products over the
// parsed array takes in field order) is a bad product too.
list_reading read_products(json_reader& reader, const std::function<void(const product&)>& each,
                           bool objects_only = false);

// Single values.
std::string read_string(const json& value);
double read_f64(const json& value);
std::int64_t read_i64(const json& value);

// How a JSON value is named in an invalid-type message: null, boolean `true`, integer `5`,
// floating point `2.5`, string "abc", sequence, map.
std::string describe_json(const json& value);

// Writers: objects with every key in declaration order; photoUrl is null when there is none.
json to_json(const product& p);
json to_json(const cart_line& line);
json to_json(const local_sale& sale);
json to_json(const std::vector<cart_line>& lines);
json to_json(const parked_receipt& receipt);
json to_json(const parked_receipt_summary& summary);

// Appends the product as JSON text, byte for byte as to_json() of the same product dumps. The
// texts must be valid UTF-8.
void append_json(std::string& out, const product_view& p);

}  // namespace kassa
