#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kassa::receipt {

// The two paper widths, in characters of the printer's standard font.
inline constexpr int narrow_columns = 32;  // 58 mm roll
inline constexpr int wide_columns = 48;    // 80 mm roll
inline constexpr int default_columns = wide_columns;

struct item {
    std::string name;
    double qty = 0;
    double unit_price = 0;
};

// What one sales slip shows. Texts are UTF-8.
struct document {
    bool copy = false;  // a reprint: marked as a copy at the top
    std::string company;
    std::string point;
    std::string cashier;  // login name; empty: the line is left out
    std::string when;     // date and time as printed, e.g. "17.12.2026 09:12"
    std::string number;   // short receipt number (short_number)
    // A refund's slip: the short number of the receipt it refunds; empty on a sale's. A refund's
    // quantities and total come negative, as they are queued, and are printed as amounts paid back.
    std::string refund_of;
    std::vector<item> items;
    double total = 0;
    std::string payment_method;      // "cash", "card" or another word, printed as it is
    std::optional<double> received;  // cash handed over, when it was entered
    std::optional<double> change;
};

// A report of labelled figures (the shift report): a title, lines of "label ... value", and
// plain lines of text under them.
struct report {
    std::string title;
    std::vector<std::string> header;  // centred lines under the title
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> footer;
};

// An amount with two decimals, "." as the point, no grouping, an exact half rounded away from
// zero, and no sign on a value that rounds to zero (as the interface writes money).
std::string format_money(double value);
// A quantity: whole numbers (pieces) without decimals, others (a weight) with three ("0.250").
std::string format_qty(double qty);
// The first eight hexadecimal digits of the sale's UUID in capitals ("3F2A9C1B").
std::string short_number(std::string_view sale_uuid);
// "DD.MM.YYYY HH:MM" in the local time zone for an ISO-8601 time stamp with a zone ("Z" or
// "+hh:mm"); the text as it is when it does not read as one.
std::string local_time_text(std::string_view iso_timestamp);

// The slip as lines of at most `columns` characters (code points), without line ends. Long texts
// wrap at spaces, and a word longer than a line is split between characters, never inside one.
// Control characters are shown as spaces.
std::vector<std::string> lay_out(const document& doc, int columns);
std::vector<std::string> lay_out(const report& rep, int columns);

// The number of code points in well-formed UTF-8 text.
std::size_t columns_of(std::string_view text);

}  // namespace kassa::receipt
