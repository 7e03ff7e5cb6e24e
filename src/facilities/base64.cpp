/*
 * Converts between raw bytes and base64 text with libsodium, giving it a buffer large enough for
 * the result and then trimming that to the real length.
 */
#include "facilities/base64.hpp"

#include <sodium.h>

namespace kassa {

std::string to_base64(std::span<const unsigned char> bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The computed length counts the NUL: 3 bytes give 4 characters, so 5 are allocated and 4
    // kept.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string to_base64(std::string_view bytes) {
    return to_base64(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    // With no end pointer passed, libsodium fails unless it consumed the whole text, so stray
    // trailing characters give nullopt.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), ignore, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

}  // namespace kassa
