// Credential masking for the diagnostics log: two left-to-right passes over the text, each
// looking at every character a bounded number of times, so that the time is linear in the
// length of the line and the stack depth is constant whatever the line holds. No regular
// expression engine is used: one that backtracks can take quadratic time on a hostile line.

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/log/log_writer.hpp"

namespace kassa {

namespace {

constexpr std::string_view redacted = "[redacted]";

// Standing alone, a run of token characters at least this long that looks random is masked:
// shorter runs are ordinary words, numbers and identifiers; generated secrets (24 random bytes
// and more, base64 or hex, or 32 and more letters and digits) are longer.
constexpr std::size_t opaque_min = 32;

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           c == '+' || c == '/' || c == '~';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where an unquoted value ends.
bool ends_bare_value(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ',' || c == ';' || c == '&' ||
           c == '}' || c == ']';
}

// Where a URL ends, as far as its user info can reach.
bool ends_url(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
           c == '>';
}

// Where the authority of a well-formed URL ends ('\\' begins an escaped "\/").
bool ends_authority(char c) {
    return ends_url(c) || c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_base64(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
}

// How deep a quote preceded by `backslashes` backslashes sits in strings written inside strings:
// 0 for one that opens or closes a string of the text itself ("x", also after an escaped
// backslash: "x\\"), 1 for one of a string inside such a string (\"x\"), 2 one level deeper
// (\\\"x\\\"), and so on. Each level of writing doubles the backslashes and adds one.
int quote_depth(std::size_t backslashes) {
    int depth = 0;
    while (backslashes % 2 == 1) {
        ++depth;
        backslashes /= 2;
    }
    return depth;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The words of a key name, lower-cased: split at separators, between letters and digits, and at
// camel-case humps ("userPin2" -> user, pin, 2; "APIKey" -> api, key).
std::vector<std::string> words_of(std::string_view name) {
    std::vector<std::string> words;
    std::string cur;
    const auto kind = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isdigit(u) != 0 ? 1 : std::isupper(u) != 0 ? 2 : std::islower(u) != 0 ? 3 : 0;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const int k = kind(name[i]);
        const int prev = i > 0 ? kind(name[i - 1]) : 0;
        const int next = i + 1 < name.size() ? kind(name[i + 1]) : 0;
        const bool boundary = k == 0 || (prev != 0 && ((k == 1) != (prev == 1))) ||
                              (k == 2 && prev == 3) || (k == 2 && prev == 2 && next == 3);
        if (boundary && !cur.empty()) {
            words.push_back(std::move(cur));
            cur.clear();
        }
        if (k != 0) {
            cur += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        }
    }
    if (!cur.empty()) {
        words.push_back(std::move(cur));
    }
    return words;
}

// Whether a key names a credential. Long words count anywhere in the name ("refreshtoken",
// "bo_session"); short ones only as a word of their own ("pin", "userPin", "db_pwd", "pass2",
// but not "shipping" or "passed").
bool names_a_secret(std::string_view name) {
    static constexpr std::array<std::string_view, 10> long_words = {
        "token",  "password",      "passwd",  "passphrase", "secret",
        "cookie", "authorization", "session", "credential", "apikey"};
    static constexpr std::array<std::string_view, 6> short_words = {"pwd", "pass",     "pin",
                                                                    "sid", "passcode", "otp"};
    const std::string low = lower(name);
    for (auto w : long_words) {
        if (low.find(w) != std::string::npos) {
            return true;
        }
    }
    const auto words = words_of(name);
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (auto w : short_words) {
            if (words[i] == w) {
                return true;
            }
        }
        if (words[i] == "key" && i > 0 && (words[i - 1] == "api" || words[i - 1] == "private")) {
            return true;
        }
    }
    return false;
}

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Of a random word of opaque_min letters and digits, about 20 are different characters; a word
// with fewer is a repeat or a padded number ("xxxx...x060"), not a secret.
constexpr int random_word_min_kinds = 12;

// The character's place among the 62 ASCII letters and digits; 62 for any other (a letter of a
// single-byte locale).
int alnum_index(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return 10 + (c - 'a');
    }
    return c >= 'A' && c <= 'Z' ? 36 + (c - 'A') : 62;
}

// A JSON Web Token (three base64url parts, the first an encoded "{"), or a long run that looks
// random: digits with letters of both cases (base64), hex digits only, or a word of at least
// opaque_min letters and digits, with both and many different ones (an API key, a session id).
// A UUID is an identifier and stays: its hex groups are short and dashes part them.
bool looks_opaque(std::string_view run) {
    if (run.starts_with("eyJ") && run.find('.') != std::string_view::npos &&
        run.find('.', run.find('.') + 1) != std::string_view::npos && run.size() >= 16) {
        return true;
    }
    if (run.size() < opaque_min) {
        return false;
    }
    bool digit = false;
    bool upper = false;
    bool low = false;
    bool all_hex = true;
    bool random_word = false;
    std::size_t word = 0;  // letters and digits in a row
    bool word_digit = false;
    bool word_letter = false;
    std::uint64_t word_kinds = 0;  // which of alnum_index's places the word holds
    for (char c : run) {
        const auto u = static_cast<unsigned char>(c);
        digit = digit || std::isdigit(u) != 0;
        upper = upper || std::isupper(u) != 0;
        low = low || std::islower(u) != 0;
        all_hex = all_hex && is_hex(c);
        if (std::isalnum(u) == 0) {
            word = 0;
            word_digit = word_letter = false;
            word_kinds = 0;
            continue;
        }
        ++word;
        word_digit = word_digit || std::isdigit(u) != 0;
        word_letter = word_letter || std::isalpha(u) != 0;
        word_kinds |= std::uint64_t{1} << alnum_index(u);
        random_word = random_word || (word >= opaque_min && word_digit && word_letter &&
                                      std::popcount(word_kinds) >= random_word_min_kinds);
    }
    return (digit && upper && low) || all_hex || random_word;
}

class masker {
  public:
    explicit masker(std::string_view text) : t_(text) { out_.reserve(text.size()); }

    // Pass one: keyed values, URL user info, "Bearer <value>".
    std::string keyed() && {
        while (i_ < t_.size()) {
            if (is_name_char(t_[i_]) && (i_ == 0 || !is_name_char(t_[i_ - 1]))) {
                name();
            } else {
                out_ += t_[i_++];
            }
        }
        return std::move(out_);
    }

  private:
    void name() {
        std::size_t j = i_;
        while (j < t_.size() && is_name_char(t_[j])) {
            ++j;
        }
        const std::string_view name = t_.substr(i_, j - i_);
        if (const std::size_t sep = scheme_separator(j); sep > 0) {
            url(j + sep);
            return;
        }
        // A separator after the name, the name maybe in quotes ("key": value, 'key': value, and
        // \"key\": value in JSON written inside a JSON string).
        std::size_t p = past_quote(j);
        while (p < t_.size() && is_blank(t_[p])) {
            ++p;
        }
        if (p < t_.size() && (t_[p] == ':' || t_[p] == '=') && names_a_secret(name)) {
            ++p;
            while (p < t_.size() && is_blank(t_[p])) {
                ++p;
            }
            out_.append(t_.substr(i_, p - i_));
            i_ = p;
            value(lower(name).find("authorization") != std::string::npos);
            return;
        }
        out_.append(name);
        i_ = j;
        const std::string low = lower(name);
        if ((low == "bearer" || low == "basic") && i_ < t_.size() && is_blank(t_[i_])) {
            while (i_ < t_.size() && is_blank(t_[i_])) {
                out_ += t_[i_++];
            }
            // "Basic" is also a word of prose: only base64 after it is taken for a credential.
            if (low == "bearer" || base64_word_at(i_)) {
                bare(false);
            }
        }
    }

    // The length of "://" or its JSON-escaped form ":\/\/" at p; 0 if neither is there.
    [[nodiscard]] std::size_t scheme_separator(std::size_t p) const {
        if (t_.substr(p, 3) == "://") {
            return 3;
        }
        return t_.substr(p, 5) == R"(:\/\/)" ? 5 : 0;
    }

    // Past a closing quote at p (", ' or a quote escaped any number of times); p if none is there.
    [[nodiscard]] std::size_t past_quote(std::size_t p) const {
        std::size_t q = p;
        while (q < t_.size() && t_[q] == '\\') {
            ++q;
        }
        return q < t_.size() && (t_[q] == '"' || t_[q] == '\'') ? q + 1 : p;
    }

    // Whether a word of base64 (with its padding) begins at p and ends where a bare value does.
    [[nodiscard]] bool base64_word_at(std::size_t p) const {
        std::size_t e = p;
        while (e < t_.size() && is_base64(t_[e])) {
            ++e;
        }
        while (e < t_.size() && t_[e] == '=') {
            ++e;
        }
        return e > p && (e == t_.size() || ends_bare_value(t_[e]));
    }

    // scheme:// [user info @] host...: the user info is masked. A password may hold '/', '?' or
    // '#' unescaped ("https://user:pa/ss@host"), so once a ':' comes before the first of them
    // the user info runs to the last '@' before the URL ends. That masks a little too much of a
    // URL with a port and an '@' further on ("https://host:8080/a?to=x@y"), never too little.
    void url(std::size_t start) {
        out_.append(t_.substr(i_, start - i_));
        std::size_t p = start;
        std::size_t at = std::string_view::npos;
        bool colon = false;
        while (p < t_.size() && !ends_authority(t_[p])) {
            colon = colon || t_[p] == ':';
            if (t_[p] == '@') {
                at = p;
            }
            ++p;
        }
        if (colon) {
            at = last_at_in_url(start);
        }
        if (at != std::string_view::npos && t_.substr(start, at - start) != redacted) {
            out_.append(redacted);
            i_ = at;
        } else {
            i_ = start;  // the host and the rest are read as any other text
        }
    }

    // The last '@' from `start` to where the URL ends, or npos. The answer for the stretch that
    // was looked through last is kept: a line of many "://" in one word is looked through once.
    std::size_t last_at_in_url(std::size_t start) {
        if (start >= url_end_) {
            url_end_ = start;
            url_last_at_ = std::string_view::npos;
            while (url_end_ < t_.size() && !ends_url(t_[url_end_])) {
                if (t_[url_end_] == '@') {
                    url_last_at_ = url_end_;
                }
                ++url_end_;
            }
        }
        return url_last_at_ != std::string_view::npos && url_last_at_ >= start
                   ? url_last_at_
                   : std::string_view::npos;
    }

    // The value at i_: a quoted string keeps its quotes; an authorization keeps its scheme word.
    void value(bool with_scheme) {
        if (i_ >= t_.size()) {
            return;
        }
        if (past_quote(i_) != i_) {
            quoted();
            return;
        }
        if (with_scheme) {
            std::size_t e = i_;
            while (e < t_.size() && !ends_bare_value(t_[e])) {
                ++e;
            }
            std::size_t s = e;
            while (s < t_.size() && is_blank(t_[s])) {
                ++s;
            }
            if (s > e && s < t_.size() && !ends_bare_value(t_[s])) {
                out_.append(t_.substr(i_, s - i_));  // "Basic ", "Bearer "
                i_ = s;
            }
        }
        bare(true);
    }

    // A string at i_, opened by a quote that may be escaped (\" in JSON inside a JSON string). It
    // ends at the quote of the same depth; an escaped quote inside it does not end it, and one
    // of a shallower depth ends the string it was written in as well.
    void quoted() {
        const std::size_t open_end = past_quote(i_);
        const std::string_view opener = t_.substr(i_, open_end - i_);
        const char quote = opener.back();
        const int depth = quote_depth(opener.size() - 1);
        std::size_t e = open_end;
        std::size_t close = std::string_view::npos;  // where the closing quote's backslashes begin
        std::size_t resume = t_.size();
        while (e < t_.size()) {
            std::size_t q = e;
            while (q < t_.size() && t_[q] == '\\') {
                ++q;
            }
            if (q < t_.size() && t_[q] == quote) {
                const int d = quote_depth(q - e);
                if (d <= depth) {
                    close = e;
                    resume = d == depth ? q + 1 : e;
                    break;
                }
                e = q + 1;
            } else {
                e = q > e ? q : e + 1;
            }
        }
        const std::string_view inner = t_.substr(open_end, std::min(close, t_.size()) - open_end);
        out_.append(opener);
        out_.append(inner == redacted ? inner : redacted);
        if (close != std::string_view::npos && resume != close) {
            out_.append(opener);
        }
        i_ = resume;
    }

    // Whether a key ("user=", "pass1: ", "DB_PWD =") begins at p.
    [[nodiscard]] bool key_at(std::size_t p) const {
        std::size_t e = p;
        while (e < t_.size() && is_name_char(t_[e])) {
            ++e;
        }
        if (e == p) {
            return false;
        }
        while (e < t_.size() && is_blank(t_[e])) {
            ++e;
        }
        if (e >= t_.size()) {
            return false;
        }
        return t_[e] == '=' || (t_[e] == ':' && (e + 1 == t_.size() || is_blank(t_[e + 1])));
    }

    // An unquoted value. As a field's value (`field`), it runs on over blanks to the end of the
    // field: '&' or ';' (query strings, form bodies, cookies), a comma, a closing bracket, the end
    // of the line, or the next word that is a key of its own ("password=pass word user=kassir"
    // masks "pass word"). That may mask words that were not part of the value; keeping a
    // password's second word readable would be worse. After "Bearer" or "Basic" the value is one
    // word.
    void bare(bool field) {
        if (t_.substr(i_, redacted.size()) == redacted) {  // masked already
            out_.append(redacted);
            i_ += redacted.size();
            return;
        }
        std::size_t e = i_;
        for (;;) {
            while (e < t_.size() && !ends_bare_value(t_[e])) {
                ++e;
            }
            if (!field) {
                break;
            }
            std::size_t next = e;
            while (next < t_.size() && is_blank(t_[next])) {
                ++next;
            }
            if (next == e || next == t_.size() || ends_bare_value(t_[next]) || key_at(next)) {
                break;
            }
            e = next;
        }
        if (e > i_) {
            out_.append(redacted);
        }
        i_ = e;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::string out_;
    // The last stretch looked through for the end of a URL (last_at_in_url).
    std::size_t url_end_ = 0;
    std::size_t url_last_at_ = std::string_view::npos;
};

// Pass two: long opaque runs standing alone.
std::string mask_opaque(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        if (!is_token_char(t[i])) {
            out += t[i++];
            continue;
        }
        std::size_t e = i;
        while (e < t.size() && is_token_char(t[e])) {
            ++e;
        }
        const std::string_view run = t.substr(i, e - i);
        if (looks_opaque(run)) {
            out.append(redacted);
            while (e < t.size() && t[e] == '=') {  // base64 padding
                ++e;
            }
        } else {
            out.append(run);
        }
        i = e;
    }
    return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
    return mask_opaque(masker(text).keyed());
}

}  // namespace kassa
