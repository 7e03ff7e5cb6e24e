/*
 * Checks how root_store parses PEM text into certificates and installs them in an OpenSSL client
 * context. Expected sizes come from counting certificate headers in the same text, so the built-in
 * roots can change without an edit here. The parsing test needs the certificates in KASSA_CERT_DIR
 * and skips without them; the other two work from the built-in text.
 */
#include "facilities/http/root_store.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/handle.hpp"
#include "facilities/http/root_certs.hpp"

namespace kassa {
namespace {

const std::string cert_dir = KASSA_CERT_DIR;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes one character past the last match. A key block has another header, so ca +
// key + ca would count as 2.
size_t count_blocks(std::string_view pem) {
    size_t n = 0;
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++n;
    }
    return n;
}

TEST(RootStore, ReadsEveryCertificateOfTheText) {
    if (cert_dir.empty()) {
        GTEST_SKIP() << "needs the test certificates (KASSA_EXTRA_ROOT_CA)";
    }
    const std::string ca = read_file(cert_dir + "/ca.pem");
    const std::string key = read_file(cert_dir + "/ca.key");
    // The cases below take ca as exactly one certificate; an unreadable file counts 0 and stops
    // here too.
    ASSERT_EQ(count_blocks(ca), 1U);
    struct text_case {
        std::string name;
        std::string pem;
        size_t certs;
    };
    const std::vector<text_case> cases = {
        {"empty", "", 0},
        {"no PEM at all", "not a certificate\n", 0},
        {"one", ca, 1},
        {"a key between two", ca + key + ca, 2},
        {"comments around", "# roots\n" + ca + "\n# end\n", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(root_store(c.pem).size(), c.certs) << c.name;
    }
}

TEST(RootStore, BuiltInRootsAreReadOnceAndWhole) {
    const root_store& roots = root_store::builtin();
    EXPECT_EQ(&roots, &root_store::builtin());
    EXPECT_EQ(roots.size(), count_blocks(builtin_root_certificates()));
    EXPECT_GT(roots.size(), 0U);
}

TEST(RootStore, InstallReplacesTheStoreAndKeepsItsSettings) {
    const handle<SSL_CTX, SSL_CTX_free> ctx(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(ctx);
    X509_STORE* before = SSL_CTX_get_cert_store(ctx.get());
    // Set on the old store before the install, so finding the flag on the new one shows that the
    // verify settings were carried over.
    ASSERT_EQ(X509_STORE_set_flags(before, X509_V_FLAG_PARTIAL_CHAIN), 1);
    ASSERT_EQ(X509_STORE_set_default_paths(before), 1);  // what the installed store must not keep

    const root_store& roots = root_store::builtin();
    ASSERT_TRUE(roots.install(ctx.get()));
    X509_STORE* after = SSL_CTX_get_cert_store(ctx.get());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_NE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(after)) & X509_V_FLAG_PARTIAL_CHAIN,
              0U);
    const auto* objects = X509_STORE_get0_objects(after);
    EXPECT_EQ(static_cast<size_t>(sk_X509_OBJECT_num(objects)), roots.size());
}

}  // namespace
}  // namespace kassa
