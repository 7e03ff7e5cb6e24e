/*
 * Lays out a sales slip or a report as lines of UTF-8 text for a roll of 32 or 48 characters. Both
 * lay_out() functions settle the width first and then append lines through the same helpers:
 * centred text, wrapped text, and a label with its value at the right edge. These rest on wrap(),
 * which works on whole code points, so padding is counted in characters and not in bytes. The
 * remaining functions turn amounts, quantities, UUIDs and time stamps into the texts that are
 * printed. Nothing is shared between calls.
 */
#include "facilities/print/receipt_layout.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/money.hpp"
#include "core/utf8.hpp"

namespace kassa::receipt {

namespace {

// The code points of valid UTF-8 text, each as its own bytes; control characters become spaces.
std::vector<std::string> characters(std::string_view raw) {
    const std::string text = utf8::make_valid(raw);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: "A" takes 1 byte, "Ч" (D0 A7) 2 and "№" (E2 84 96) 3.
        // This relies on make_valid() above; in broken text a lead byte could claim bytes that are
        // not there.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string ch = text.substr(i, n);
        const bool c0 = lead < 0x20 || lead == 0x7F;
        // C1 controls U+0080..U+009F are C2 80..C2 9F.
        const bool c1 = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        out.push_back(c0 || c1 ? std::string(" ") : std::move(ch));
        i += n;
    }
    return out;
}

// Joins the half-open range [from, to), so to may equal chars.size().
std::string join(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        out += chars[i];
    }
    return out;
}

// Greedy word wrap at spaces; a word longer than a line is split between characters.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
    // width must be above zero, or the splitting loop below would never advance. Runs of spaces
    // count as one break, spaces at the ends vanish, and empty text gives no lines. With width 5,
    // "ab cd efghijk" becomes "ab cd", "efghi" and "jk".
    const auto chars = characters(text);
    std::vector<std::vector<std::string>> words;
    std::vector<std::string> word;
    for (const auto& ch : chars) {
        if (ch == " ") {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from vector has no promised content, so it is emptied before the next
                // word.
                word.clear();
            }
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_len = 0;
    // Does nothing when no line is begun, so no blank lines arise.
    auto flush = [&] {
        if (current_len > 0) {
            lines.push_back(std::move(current));
            current.clear();
            current_len = 0;
        }
    };
    for (const auto& w : words) {
        if (w.size() > width) {
            flush();
            std::size_t at = 0;
            // Strictly greater, so a word of exactly two widths leaves a full last piece rather
            // than an empty one. That last piece stays open, and the next word may join it.
            while (w.size() - at > width) {
                lines.push_back(join(w, at, at + width));
                at += width;
            }
            current = join(w, at, w.size());
            current_len = w.size() - at;
            continue;
        }
        // The 1 is the space between the words; a line may fill the width exactly.
        if (current_len > 0 && current_len + 1 + w.size() <= width) {
            current += ' ';
            current += join(w, 0, w.size());
            current_len += 1 + w.size();
            continue;
        }
        flush();
        current = join(w, 0, w.size());
        current_len = w.size();
    }
    flush();
    return lines;
}

std::string spaces(std::size_t n) {
    return {std::string(n, ' ')};
}

void add_centred(std::vector<std::string>& out, std::string_view text, std::size_t width) {
    for (auto& line : wrap(text, width)) {
        // wrap() keeps len within width, so the unsigned subtraction cannot go below zero. An odd
        // spare column falls on the right: 13 characters in 32 get 9 spaces before them. Empty
        // text adds no line.
        const std::size_t len = columns_of(line);
        out.push_back(spaces((width - len) / 2) + line);
    }
}

void add_wrapped(std::vector<std::string>& out, std::string_view text, std::size_t width,
                 std::size_t indent = 0) {
    // indent must be smaller than width, since wrap() gets the difference.
    for (auto& line : wrap(text, width - indent)) {
        out.push_back(spaces(indent) + line);
    }
}

// "left ....... right" on one line, or, when both do not fit, left (wrapped) and then right at
// the right edge of the next line.
void add_pair(std::vector<std::string>& out, std::string_view left, std::string_view right,
              std::size_t width, std::size_t indent = 0) {
    const std::string l = join(characters(left), 0, characters(left).size());
    const std::size_t llen = indent + columns_of(l);
    const std::size_t rlen = columns_of(right);
    // At least one space must remain between the two. In 32 columns "ИТОГО" (5) and "150.00 сом"
    // (10) need 16, so they share a line with 17 spaces between them.
    if (llen + 1 + rlen <= width) {
        out.push_back(spaces(indent) + l + spaces(width - llen - rlen) + std::string(right));
        return;
    }
    add_wrapped(out, left, width, indent);
    for (auto& line : wrap(right, width)) {
        out.push_back(spaces(width - columns_of(line)) + line);
    }
}

std::string rule(std::size_t width) {
    return {std::string(width, '-')};
}

std::string payment_text(std::string_view method) {
    if (method == "cash") {
        return "наличные";
    }
    if (method == "card") {
        return "карта";
    }
    return std::string(method);
}

// Any value other than 32 gives 48, zero and negative ones included, so the helpers never meet a
// width too small for them.
std::size_t checked_width(int columns) {
    return columns == narrow_columns ? narrow_columns : wide_columns;
}

}  // namespace

std::size_t columns_of(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx and are not counted: "Чек" is 6 bytes but 3
        // characters.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string format_money(double value) {
    return money::format(value);
}

std::string format_qty(double qty) {
    // Pieces are whole numbers; any other quantity is a weight, shown to the gram with its
    // trailing zeros ("1.250").
    const auto n = quantity::to_thousandths(qty);
    // Whole numbers, and values for which to_thousandths() gives no result, go through the general
    // format.
    if (!n || *n % 1000 == 0) {
        return quantity::format(qty);
    }
    std::string text = quantity::text(*n);
    // Pads the decimals to three: "1.25" has two after the point and gets one zero, "0.5" gets
    // two. The point is there because the thousandths are not a multiple of 1000.
    text.append(3 - (text.size() - text.find('.') - 1), '0');
    return text;
}

// Hyphens and other characters that are not hexadecimal digits are passed over. Fewer than eight
// digits give a shorter number, and none give empty text.
std::string short_number(std::string_view sale_uuid) {
    std::string out;
    for (const char c : sale_uuid) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (out.size() == 8) {
                break;
            }
        }
    }
    return out;
}

std::string local_time_text(std::string_view iso) {
    int y = 0;
    int mo = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    int s = 0;
    int used = 0;
    std::string text(iso);
    // %n stores how many characters were read and is not counted in the result, so 6 means that
    // all the fields matched and used is set.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
        6) {
        return text;
    }
    auto at = static_cast<std::size_t>(used);
    if (at < text.size() && text[at] == '.') {
        // Fractions of a second are skipped, not rounded.
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
            ++at;
        }
    }
    long offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0;
        int om = 0;
        if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2) {
            return text;
        }
        // The offset is how far the stamp is ahead of UTC, so it is subtracted below: 09:12+06:00
        // is 03:12 UTC.
        offset = (text[at] == '-' ? -1L : 1L) * (oh * 3600L + om * 60L);
        // The sign and "hh:mm" take six characters. A shorter zone such as "+6:00" moves the
        // position past the end, and the check below returns the text unchanged.
        at += 6;
    } else {
        return text;
    }
    if (at != text.size()) {
        return text;
    }
    std::tm utc{};
    utc.tm_year = y - 1900;
    utc.tm_mon = mo - 1;
    utc.tm_mday = d;
    utc.tm_hour = h;
    utc.tm_min = mi;
    utc.tm_sec = s;
    // timegm() reads the fields as UTC whatever the local zone is; mktime() would apply the local
    // offset here, before localtime_r() applies it again.
    const std::time_t t = timegm(&utc) - offset;
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return text;
    }
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%02d.%02d.%04d %02d:%02d", local.tm_mday,
                  local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min);
    return {buf.data()};
}

std::vector<std::string> lay_out(const document& doc, int columns) {
    const std::size_t w = checked_width(columns);
    std::vector<std::string> out;
    if (doc.copy) {
        add_centred(out, "*** КОПИЯ ***", w);
    }
    add_centred(out, doc.company, w);
    add_centred(out, doc.point, w);
    out.push_back(rule(w));
    const bool refund = !doc.refund_of.empty();
    // A refund prints what goes back, as positive amounts under its heading.
    const double sign = refund ? -1.0 : 1.0;
    if (refund) {
        add_centred(out, "ВОЗВРАТ", w);
    }
    // With an eight-digit number this just fits the narrow roll: 14 characters, a space and the 16
    // of the date make 31 of 32.
    add_pair(out, "Чек № " + doc.number, doc.when, w);
    if (refund) {
        add_wrapped(out, "По чеку № " + doc.refund_of, w);
    }
    if (!doc.cashier.empty()) {
        add_wrapped(out, "Кассир: " + doc.cashier, w);
    }
    out.push_back(rule(w));
    for (const auto& it : doc.items) {
        add_wrapped(out, it.name, w);
        // The line's amount is the product as the page works it out (in double precision),
        // rounded once, so the slip shows what the receipt on the screen showed.
        add_pair(out, format_qty(sign * it.qty) + " × " + format_money(it.unit_price),
                 format_money(sign * it.qty * it.unit_price), w, 2);
    }
    out.push_back(rule(w));
    if (refund) {
        // The total of a refund is stored negative, so -150 prints as 150.00.
        add_pair(out, "К ВОЗВРАТУ", format_money(-doc.total) + " сом", w);
        add_pair(out, "Возврат", payment_text(doc.payment_method), w);
    } else {
        add_pair(out, "ИТОГО", format_money(doc.total) + " сом", w);
        add_pair(out, "Оплата", payment_text(doc.payment_method), w);
    }
    // Cash received and change are printed with the sign they have, on a refund as well; an absent
    // value leaves its line out.
    if (doc.received) {
        add_pair(out, "Получено", format_money(*doc.received) + " сом", w);
    }
    if (doc.change) {
        add_pair(out, "Сдача", format_money(*doc.change) + " сом", w);
    }
    out.push_back(rule(w));
    // This text is 48 characters and fills one wide line exactly; on the narrow roll it wraps into
    // lines of 25 and 22.
    add_centred(out, "Товарный чек. Не является фискальным документом.", w);
    if (doc.copy) {
        add_centred(out, "*** КОПИЯ ***", w);
    }
    return out;
}

std::vector<std::string> lay_out(const report& rep, int columns) {
    const std::size_t w = checked_width(columns);
    std::vector<std::string> out;
    add_centred(out, rep.title, w);
    for (const auto& line : rep.header) {
        add_centred(out, line, w);
    }
    out.push_back(rule(w));
    for (const auto& [label, value] : rep.rows) {
        add_pair(out, label, value, w);
    }
    // The second rule belongs to the footer, so a report without one ends with its last row.
    if (!rep.footer.empty()) {
        out.push_back(rule(w));
        for (const auto& line : rep.footer) {
            add_wrapped(out, line, w);
        }
    }
    return out;
}

}  // namespace kassa::receipt
