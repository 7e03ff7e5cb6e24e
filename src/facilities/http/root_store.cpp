#include "facilities/http/root_store.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>

#include "facilities/http/root_certs.hpp"

namespace kassa {

root_store::root_store(std::string_view pem) {
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
        return;
    }
    const handle<BIO, BIO_free> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!in) {
        return;
    }
    for (;;) {
        X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr) {
            break;  // the end of the text, or a block that is not a certificate
        }
        certs_.emplace_back(cert);
    }
    ERR_clear_error();
}

const root_store& root_store::builtin() {
    static const root_store roots(builtin_root_certificates());
    return roots;
}

bool root_store::install(void* ssl_ctx) const noexcept {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    handle<X509_STORE, X509_STORE_free> fresh(X509_STORE_new());
    if (!fresh) {
        return false;
    }
    if (const X509_STORE* current = SSL_CTX_get_cert_store(ctx); current != nullptr) {
        // The flags, purpose and depth the context's store was given (partial chains among them).
        if (X509_VERIFY_PARAM_set1(X509_STORE_get0_param(fresh.get()),
                                   X509_STORE_get0_param(current)) != 1) {
            return false;
        }
    }
    for (const auto& cert : certs_) {
        if (X509_STORE_add_cert(fresh.get(), cert.get()) != 1) {
            return false;
        }
    }
    SSL_CTX_set_cert_store(ctx, fresh.release());  // the context owns it and frees the old one
    return true;
}

}  // namespace kassa
