// The redirect checks of the HTTP facility. Input: "<from url>\n<to url>" (no line break: the
// whole input is the target, from the back office's own address).
//
// Properties:
// - a hop the scope allows is https (a redirect never leaves for plain http or another scheme);
// - the page's headers reach the next hop unchanged, or without authorization and otherwise
//   unchanged; authorization is kept from a URL to itself and dropped symmetrically (a pair of
//   origins is the same origin both ways round);
// - nothing crashes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/url_scope.hpp"
#include "facilities/http/transfer.hpp"
#include "fuzz_check.hpp"

namespace {

bool keeps_authorization(const kassa::header_list& out) {
    for (const auto& [name, value] : out) {
        if (name == "Authorization") {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const kassa::url_scope scope =
        kassa::url_scope::from_api_base("https://api.zelvora.kg/api/pos");
    const auto cut = input.find('\n');
    const std::string from(cut == std::string_view::npos ? "https://api.zelvora.kg/api/pos/sales"
                                                         : input.substr(0, cut));
    const std::string to(cut == std::string_view::npos ? input : input.substr(cut + 1));

    if (scope.allows(to)) {
        kassa::fuzz::check(to.size() >= 8 && (to[0] | 0x20) == 'h' && (to[4] | 0x20) == 's' &&
                               to.substr(5, 3) == "://",
                           "a hop inside the scope is https");
    }

    const kassa::header_list page{{"Authorization", "Bearer t"}, {"accept", "*/*"}};
    const auto there = kassa::headers_for_redirect(page, from, to);
    const auto back = kassa::headers_for_redirect(page, to, from);
    const kassa::header_list without{{"accept", "*/*"}};
    kassa::fuzz::check(there == page || there == without, "only authorization is ever dropped");
    kassa::fuzz::check(keeps_authorization(there) == keeps_authorization(back),
                       "the same origin both ways round");
    return 0;
}
