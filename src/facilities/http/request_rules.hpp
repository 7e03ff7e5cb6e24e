#pragma once

#include <string>
#include <string_view>

namespace kassa::http_rules {

// Whether the page may not set this request header (names compare case-insensitively): the
// forbidden request headers of browsers, plus every "proxy-" and "sec-" name.
bool is_forbidden_request_header(std::string_view name) noexcept;

// Whether `text` is a valid header name / method (an HTTP token).
bool is_token(std::string_view text) noexcept;
// Whether `text` may be sent as a header value (no CR, LF or NUL).
bool is_header_value(std::string_view text) noexcept;

// The standard method names are sent in upper case whatever case the page used; any other
// method is sent as given.
std::string normalize_method(std::string_view method);

// The canonical reason phrase of a status code ("" when there is none).
std::string_view reason_phrase(long status) noexcept;

std::string to_lower(std::string_view text);

}  // namespace kassa::http_rules
