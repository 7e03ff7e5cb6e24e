#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/handle.hpp"

namespace kassa {

// Root certificates read from PEM text once, for every TLS connection after that. Reading the
// built-in bundle (about 140 roots) costs 15-20 ms of CPU; handing the bundle to curl as text
// made every request read it again.
class root_store {
  public:
    // The certificates of `pem`; text that is not a certificate is skipped.
    explicit root_store(std::string_view pem);

    // The built-in roots, read at the first call (thread-safe).
    static const root_store& builtin();

    [[nodiscard]] std::size_t size() const noexcept { return certs_.size(); }

    // Gives the OpenSSL context `ssl_ctx` (an SSL_CTX) a verification store that holds these
    // roots and nothing else, with the verification settings the context had. False when the
    // store could not be made; the context is then left as it was.
    bool install(void* ssl_ctx) const noexcept;

  private:
    std::vector<handle<X509, X509_free>> certs_;
};

}  // namespace kassa
