// Credential masking for the diagnostics log: two left-to-right passes over the text, each
// looking at every character a bounded number of times, so that the time is linear in the
// length of the line and the stack depth is constant whatever the line holds.

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "facilities/log/log_writer.hpp"

namespace kassa {

namespace {

constexpr std::string_view redacted = "[redacted]";

// Standing alone, a run of token characters at least this long that looks random is masked:
// shorter runs are ordinary words, numbers and identifiers; generated secrets (24 random bytes
// and more, base64 or hex) are longer.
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

// Where the authority of a URL ends.
bool ends_authority(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '?' || c == '#' ||
           c == '"' || c == '\'' || c == '<' || c == '>';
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

// A JSON Web Token (three base64url parts, the first an encoded "{"), or a long run that looks
// random: digits with letters of both cases (base64), or hex digits only. A UUID (hex and
// dashes) is an identifier and stays.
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
    for (char c : run) {
        const auto u = static_cast<unsigned char>(c);
        digit = digit || std::isdigit(u) != 0;
        upper = upper || std::isupper(u) != 0;
        low = low || std::islower(u) != 0;
        all_hex = all_hex && is_hex(c);
    }
    return (digit && upper && low) || all_hex;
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
        if (t_.substr(j, 3) == "://") {
            url(j + 3);
            return;
        }
        // A separator after the name, the name maybe in quotes ("key": value).
        std::size_t p = j;
        if (i_ > 0 && t_[i_ - 1] == '"' && p < t_.size() && t_[p] == '"') {
            ++p;
        }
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
        if (lower(name) == "bearer" && i_ < t_.size() && is_blank(t_[i_])) {
            while (i_ < t_.size() && is_blank(t_[i_])) {
                out_ += t_[i_++];
            }
            bare();
        }
    }

    // scheme:// [user info @] host...: the user info is masked.
    void url(std::size_t start) {
        std::size_t end = start;
        std::size_t at = std::string_view::npos;
        while (end < t_.size() && !ends_authority(t_[end])) {
            if (t_[end] == '@') {
                at = end;
            }
            ++end;
        }
        out_.append(t_.substr(i_, start - i_));
        if (at != std::string_view::npos && t_.substr(start, at - start) != redacted) {
            out_.append(redacted);
            out_.append(t_.substr(at, end - at));
        } else {
            out_.append(t_.substr(start, end - start));
        }
        i_ = end;
    }

    // The value at i_: a quoted string keeps its quotes; an authorization keeps its scheme word.
    void value(bool with_scheme) {
        if (i_ >= t_.size()) {
            return;
        }
        if (t_[i_] == '"') {
            std::size_t e = i_ + 1;
            while (e < t_.size() && t_[e] != '"') {
                e += t_[e] == '\\' ? 2 : 1;
            }
            const bool closed = e < t_.size();
            const std::string_view inner = t_.substr(i_ + 1, std::min(e, t_.size()) - i_ - 1);
            out_ += '"';
            out_.append(inner == redacted ? inner : redacted);
            if (closed) {
                out_ += '"';
            }
            i_ = closed ? e + 1 : t_.size();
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
        bare();
    }

    void bare() {
        if (t_.substr(i_, redacted.size()) == redacted) {  // masked already
            out_.append(redacted);
            i_ += redacted.size();
            return;
        }
        std::size_t e = i_;
        while (e < t_.size() && !ends_bare_value(t_[e])) {
            ++e;
        }
        if (e > i_) {
            out_.append(redacted);
        }
        i_ = e;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::string out_;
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
