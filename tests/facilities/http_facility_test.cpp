/*
 * Drives the HTTP facility end to end against a real local TLS server, and the pieces beneath it
 * (transfer, proxy choice, redirect headers, cookie jar) directly. The HttpFacility fixture keeps
 * one server process for a whole suite and gives each test a new facility, scope and UI queue. Its
 * request() walks a request through the page's operations, while recorded() asks the server what
 * reached it, so a test can check both the outcome and the traffic. The server's list outlives a
 * test, so SetUp clears it, as do loops that count its entries. HttpProxy adds a proxy process
 * with a log of its own, and drip_server serves the cases that need a slow body.
 */
#include "facilities/http/http_facility.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "core/url_scope.hpp"
#include "facilities/base64.hpp"
#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/proxy_env.hpp"
#include "facilities/http/transfer.hpp"
#include "facility_support.hpp"
#include "leftover_memory.hpp"

namespace kassa {
namespace {

using namespace kassa::testing;
namespace fs = std::filesystem;

// These come from the build. With no certificate directory, or with node empty or ending in
// NOTFOUND (what CMake leaves when a search fails), SetUpTestSuite starts no server and the
// fixture's tests are skipped.
const std::string cert_dir = KASSA_CERT_DIR;
const std::string source_dir = KASSA_SOURCE_DIR;
const std::string node = KASSA_NODE;

std::string b64(std::string_view bytes) {
    return to_base64(bytes);
}

// Bad input fails the test but does not stop it: the caller carries on with an empty string. The
// message shows 40 characters at most, since a body here can run to megabytes.
std::string unb64(const std::string& text) {
    auto out = from_base64(text);
    if (!out) {
        ADD_FAILURE() << "not base64: " << text.substr(0, 40);
        return {};
    }
    return *out;
}

// libcurl calls this once for each chunk it receives, so the data is appended. Returning any other
// number than the bytes it was handed would make libcurl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A plain libcurl request for the test's own look at the servers (control API, proxy log).
json look(const std::string& url, const char* method = "GET", const std::string& send = {}) {
    // The handle lives for this one call, so the test's look never rides on, or adds to, the
    // connections kept by the facility under test.
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (!send.empty()) {
        // libcurl keeps only the pointer here and does not copy the string; `send` lives until the
        // function returns, which is after the transfer.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, send.c_str());
    }
    // This replaces only the method word of the request, so DELETE works without a body, and a
    // POST with an empty `send` goes out with no body at all.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // An empty string turns proxies off, including those named by environment variables, so the
    // looks made while a proxy test has HTTPS_PROXY set still go straight to the server.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_CAINFO, (cert_dir + "/ca.pem").c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    EXPECT_EQ(rc, CURLE_OK) << url;
    // An empty answer gives null, and one that is not JSON gives a discarded value rather than an
    // exception, so the caller's own expectation is what fails.
    return body.empty() ? json(nullptr) : json::parse(body, nullptr, false);
}

// A plain HTTP server on 127.0.0.1 that answers every request with `bytes` bytes of body, one
// every `interval`, until the body is done or the client goes.
class drip_server {
  public:
    // The port is left at 0, so bind takes a free one and getsockname reads back which. If any
    // step fails the constructor returns before the thread starts, port() stays 0, and the
    // destructor finds nothing to join.
    drip_server(std::size_t bytes, std::chrono::milliseconds interval)
        : bytes_(bytes), interval_(interval) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The serving thread holds `this`, so the object must stay where it was built: neither copied
    // nor moved.
    drip_server(const drip_server&) = delete;
    drip_server& operator=(const drip_server&) = delete;
    drip_server(drip_server&&) = delete;
    drip_server& operator=(drip_server&&) = delete;
    // The thread is joined before the listening socket is closed; the other way round, serve()
    // could poll a descriptor that is closed or already reused for something else.
    ~drip_server() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    [[nodiscard]] int port() const { return port_; }

  private:
    // Serves one client at a time: accept, read the request head, send the answer head, then drip
    // the body. A client that goes away ends only its own connection, and the loop returns to
    // waiting.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The wait is cut to 50 ms so that stop_ is looked at again soon even when no client
            // ever comes.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buf[1024];
            // A request head ends at the first blank line, and may arrive in several pieces, so
            // the search runs over all that has been gathered. The client closing early ends the
            // loop too.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buf, static_cast<std::size_t>(n));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n"
                "content-length: " +
                std::to_string(bytes_) + "\r\n\r\n";
            // MSG_NOSIGNAL matters because the client is expected to hang up in the middle:
            // without it, writing to the closed connection would raise SIGPIPE and end the whole
            // test process.
            bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            // The pause comes before each byte, so the body takes at least bytes times interval:
            // 400 bytes at 20 ms need 8 s. A failed send means the client has gone, and stops the
            // drip.
            for (std::size_t i = 0; open && i < bytes_ && !stop_; ++i) {
                std::this_thread::sleep_for(interval_);
                open = ::send(fd, "x", 1, MSG_NOSIGNAL) == 1;
            }
            ::close(fd);
        }
    }

    std::size_t bytes_;
    std::chrono::milliseconds interval_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a request came to: `sent` is the outcome of fetch_send, or of fetch if that was already
// refused, and `body` is the decoded body, empty when `sent` failed.
struct answer {
    outcome sent;
    std::string body;
    [[nodiscard]] json body_json() const { return json::parse(body, nullptr, false); }
};

// The order of the members matters: `http` is declared last and so destroyed first, while the app
// handle, the UI queue and the scope it was given still exist. The environment settings come
// before all of them and are undone last.
class HttpFacility : public ::testing::Test {
  protected:
    // The server is started once for each suite, as starting a process for every test would be
    // slow. HttpProxy inherits this function, so its suite starts a server of its own after this
    // one has been taken down. Returning early leaves `backoffice` null, which SetUp turns into a
    // skip.
    static void SetUpTestSuite() {
        if (cert_dir.empty() || node.empty() || node.ends_with("NOTFOUND")) {
            return;
        }
        // sodium_init gives 1 when it has been called before, so only a negative result is a
        // failure.
        if (sodium_init() < 0) {
            return;
        }
        // Port 0 lets the server pick a free port; child_process reports which one through port(),
        // and a 0 there is taken to mean that it did not come up.
        backoffice = std::make_unique<child_process>(std::vector<std::string>{
            node, source_dir + "/tools/backoffice/main.mjs", "--port", "0", "--certs", cert_dir});
    }
    static void TearDownTestSuite() { backoffice.reset(); }

    void SetUp() override {
        if (!backoffice || backoffice->port() == 0) {
            GTEST_SKIP() << "needs node and a build that trusts the test CA (KASSA_EXTRA_ROOT_CA)";
        }
        origin = "https://localhost:" + std::to_string(backoffice->port());
        // The scope is made from the API's base, yet the tests ask for paths under /test/ as well,
        // so they count on it admitting the whole origin and not only /api/pos.
        scope = url_scope::from_api_base(origin + "/api/pos");
        ctx.scope = &scope;
        // The server is shared, so requests of earlier tests are wiped here. The control calls are
        // not entered in the list themselves: tests compare it with an empty array straight after
        // making such calls.
        look(origin + "/__control/requests", "DELETE");
        http = make();
    }

    // Builds a facility on the fixture's app handle and UI queue. Each one made in the same test
    // uses the same local directory, which is how a second facility finds the cookie file of the
    // first.
    std::unique_ptr<http_facility> make(http_facility::options opts = {}) {
        return std::make_unique<http_facility>(app, ui, "zelvora://localhost", opts);
    }

    // fetch -> fetch_send -> fetch_read_body until done, as the page does.
    answer request(http_facility& f, const std::string& method, const std::string& url,
                   const json& headers = json::array(), const json& body = nullptr) {
        const auto rid =
            call(f, ui, "fetch",
                 {{"method", method}, {"url", url}, {"headers", headers}, {"body", body}}, ctx);
        // A request refused by fetch has no resource id to send, so its refusal stands as the
        // answer.
        if (!rid.ok) {
            return {rid, {}};
        }
        answer a{call(f, ui, "fetch_send", {{"rid", rid.value}}, ctx), {}};
        if (!a.sent.ok) {
            return a;
        }
        for (;;) {
            const auto piece = call(f, ui, "fetch_read_body", {{"rid", rid.value}}, ctx);
            if (!piece.ok) {
                ADD_FAILURE() << piece.error();
                break;
            }
            // The bytes are added before `done` is looked at, because the last piece may carry
            // data as well as the mark.
            a.body += unb64(piece.value["data"].get<std::string>());
            if (piece.value["done"].get<bool>()) {
                break;
            }
        }
        return a;
    }
    // Asks through the fixture's own facility, without extra headers; a test with other options
    // passes its own facility to request().
    answer get(const std::string& path) { return request(*http, "GET", origin + path); }

    json recorded() { return look(origin + "/__control/requests"); }

    inline static std::unique_ptr<child_process> backoffice;
    // Proxy settings of the machine must not leak into the tests.
    scoped_env env_vars[10] = {{"HTTPS_PROXY", std::nullopt},    {"https_proxy", std::nullopt},
                               {"HTTP_PROXY", std::nullopt},     {"http_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt},      {"all_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt},       {"no_proxy", std::nullopt},
                               {"CURL_CA_BUNDLE", std::nullopt}, {"SSL_CERT_FILE", std::nullopt}};
    // Declared before the app handle, which takes its data and local directories from it.
    temp_dir tmp;
    fixed_app_handle app{tmp.path() / "data", tmp.path() / "local"};
    queue_ui_thread ui;
    std::string origin;
    url_scope scope;
    // The scope pointer stays null until SetUp, because the scope can only be built once the
    // server's port is known.
    call_context ctx{"main", "zelvora://localhost", nullptr};
    std::unique_ptr<http_facility> http;
};

TEST_F(HttpFacility, HeadersTheServerReceives) {
    const std::vector<std::string> forbidden = {"Accept-Charset",
                                                "Accept-Encoding",
                                                "Access-Control-Request-Headers",
                                                "Access-Control-Request-Method",
                                                "Connection",
                                                "Content-Length",
                                                "Cookie",
                                                "Date",
                                                "DNT",
                                                "Expect",
                                                "Host",
                                                "Origin",
                                                "Referer",
                                                "Set-Cookie",
                                                "TE",
                                                "Trailer",
                                                "Transfer-Encoding",
                                                "Upgrade",
                                                "Via",
                                                "Proxy-Authorization",
                                                "proxy-anything",
                                                "Sec-Fetch-Mode",
                                                "sec-x"};
    // Every forbidden name carries the same value, so a single sweep of what the server received
    // finds any that got through, under whatever spelling.
    json headers = json::array();
    for (const auto& name : forbidden) {
        headers.push_back(json::array({name, "from-page"}));
    }
    // Two ordinary headers go along to show that the filter drops only the forbidden ones.
    headers.push_back(json::array({"content-type", "application/json"}));
    headers.push_back(json::array({"idempotency-key", "k-1"}));

    // The method is given in lower case on purpose; the server must see POST.
    const auto a = request(*http, "post", origin + "/test/echo", headers, b64("{\"a\":1}"));
    ASSERT_TRUE(a.sent.ok) << a.sent.value.dump();
    const json echo = a.body_json();
    EXPECT_EQ(echo["method"], "POST");
    const json& got = echo["headers"];
    EXPECT_EQ(got["origin"], "zelvora://localhost");
    EXPECT_EQ(got["user-agent"], "kassa-http/1.0.0");
    EXPECT_EQ(got["accept"], "*/*");
    EXPECT_EQ(got["content-type"], "application/json");
    EXPECT_EQ(got["idempotency-key"], "k-1");
    // The body is decoded before it is sent: {"a":1} is 7 bytes, whereas its base64 text is 12
    // characters long.
    EXPECT_EQ(got["content-length"], "7");
    EXPECT_EQ(got["host"], "localhost:" + std::to_string(backoffice->port()));
    // curl's own accept-encoding: every coding this libcurl decodes, never the page's.
    const curl_version_info_data* built = curl_version_info(CURLVERSION_NOW);
    // The expected list is put together from the features of the very libcurl the test runs with,
    // in the order libcurl names them. With zlib and brotli but no zstd it comes to "deflate,
    // gzip, br".
    std::vector<std::string> codings;
    if ((built->features & CURL_VERSION_LIBZ) != 0) {
        codings = {"deflate", "gzip"};
    }
    if ((built->features & CURL_VERSION_BROTLI) != 0) {
        codings.emplace_back("br");
    }
    if ((built->features & CURL_VERSION_ZSTD) != 0) {
        codings.emplace_back("zstd");
    }
    std::string offered;
    for (const auto& c : codings) {
        offered += (offered.empty() ? "" : ", ") + c;
    }
    EXPECT_EQ(got["accept-encoding"], offered);
    EXPECT_FALSE(got.contains("expect"));
    for (const auto& [name, value] : got.items()) {
        EXPECT_NE(value, "from-page") << name << " came from the page";
    }
    EXPECT_EQ(echo["body"], "{\"a\":1}");

    // The page's own user-agent and accept are kept, not doubled.
    const auto own = request(*http, "GET", origin + "/test/echo",
                             json::array({json::array({"User-Agent", "custom/2"}),
                                          json::array({"accept", "application/json"})}));
    ASSERT_TRUE(own.sent.ok);
    const json own_echo = own.body_json();
    int agents = 0;
    // A doubled header is looked for in the raw list of pairs, since an object holds each name
    // once and would hide it. The page wrote User-Agent, so the comparison also counts on names
    // going out in lower case.
    for (const auto& pair : own_echo["rawHeaders"]) {
        if (pair[0] == "user-agent") {
            ++agents;
            EXPECT_EQ(pair[1], "custom/2");
        }
    }
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(own_echo["headers"]["accept"], "application/json");
}

TEST_F(HttpFacility, BodiesGoOutWhole) {
    struct body_case {
        const char* method;
        json body;
        std::string expected_length;
    };
    const std::vector<body_case> cases = {
        {"POST", nullptr, "0"},
        {"PUT", nullptr, "0"},
        {"POST", "", "0"},  // an empty body counts as none
        {"PATCH", b64("x"), "1"},
    };
    // POST and PUT without a body must still say content-length: 0. The absent content-type is
    // checked because libcurl by itself labels a POST body as form data, which the page never
    // asked for.
    for (const auto& c : cases) {
        const auto a = request(*http, c.method, origin + "/test/echo", json::array(), c.body);
        ASSERT_TRUE(a.sent.ok) << c.method;
        const json echo = a.body_json();
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["headers"]["content-length"], c.expected_length) << c.method;
        EXPECT_FALSE(echo["headers"].contains("content-type")) << c.method;
    }

    // A body of some megabytes: no "Expect: 100-continue", every byte arrives, and the echoed
    // answer comes back over many body pieces.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Stepping by 7 runs through all 256 byte values, zero and those above 127 included, before it
    // repeats. The 17 bytes over 3 MiB leave a length that is no multiple of three, so the base64
    // text ends in padding.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7) & 0xff);
    }
    const auto a = request(*http, "POST", origin + "/test/echo", json::array(), b64(big));
    ASSERT_TRUE(a.sent.ok);
    const json echo = a.body_json();
    EXPECT_FALSE(echo["headers"].contains("expect"));
    EXPECT_EQ(echo["headers"]["content-length"], std::to_string(big.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of some megabytes
    // each.
    EXPECT_TRUE(unb64(echo["bodyBase64"].get<std::string>()) == big);
}

TEST_F(HttpFacility, AnswerCarriesStatusTextUrlAndHeaders) {
    const auto a = get("/test/status/404?body=nope");
    ASSERT_TRUE(a.sent.ok);
    EXPECT_EQ(a.sent.value["status"], 404);
    EXPECT_EQ(a.sent.value["statusText"], "Not Found");
    // The reported url keeps its query, and with no redirect it is the one that was asked for.
    EXPECT_EQ(a.sent.value["url"], origin + "/test/status/404?body=nope");
    EXPECT_EQ(a.body, "nope");
    bool has_length = false;
    // Headers reach the page as pairs of name and value, the names in lower case. The length is
    // that of "nope", 4 bytes.
    for (const auto& h : a.sent.value["headers"]) {
        has_length = has_length || (h[0] == "content-length" && h[1] == "4");
    }
    EXPECT_TRUE(has_length) << a.sent.value["headers"].dump();

    // A 204 has no body, but the page still reads until it is told `done`; request() would not
    // return if an empty body never gave that mark.
    const auto empty = get("/test/status/204");
    ASSERT_TRUE(empty.sent.ok);
    EXPECT_EQ(empty.sent.value["status"], 204);
    EXPECT_EQ(empty.body, "");

    // 304 is an answer like any other: the page decides what it means.
    const auto unchanged = get("/test/status/304");
    ASSERT_TRUE(unchanged.sent.ok) << unchanged.sent.error();
    EXPECT_EQ(unchanged.sent.value["status"], 304);
    EXPECT_EQ(unchanged.sent.value["statusText"], "Not Modified");
    EXPECT_EQ(unchanged.body, "");
}

// Returns the first match, comparing names exactly, so `name` must be in lower case. A missing
// header and an empty one look the same to the caller.
std::string header_value(const json& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (h[0] == name) {
            return h[1].get<std::string>();
        }
    }
    return {};
}

TEST_F(HttpFacility, CompressedAnswersArriveDecoded) {
    // The server's /test/bytes is expected to serve the same run, 0 to 255 over and over, so a
    // lost, repeated or swapped block shows up unless it is shifted by a multiple of 256.
    std::string pattern(300000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>(i & 0xffU);
    }
    for (const std::string coding : {"gzip", "deflate", "br"}) {
        const auto a = get("/test/bytes/300000?coding=" + coding);
        ASSERT_TRUE(a.sent.ok) << coding << ": " << a.sent.error();
        // The header is passed on unchanged although the body has been decoded: it tells how the
        // answer travelled, not what the page now holds.
        EXPECT_EQ(header_value(a.sent.value["headers"], "content-encoding"), coding);
        EXPECT_TRUE(a.body == pattern) << coding << ": " << a.body.size() << " bytes";
    }
}

// The peak of resident memory since reset_peak_memory() (VmHWM), and the resident memory now
// (VmRSS), in KiB; 0 when unknown.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The field name is given with its colon. From "VmRSS:   5120 kB" strtol skips the blanks
        // after it, reads 5120 and stops at the unit.
        if (line.starts_with(field)) {
            return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
        }
    }
    return 0;
}
// On Linux, writing 5 to this file sets the peak back to the present resident size. A kernel or
// container that refuses the write makes this return false, and the caller then leaves out the
// memory check.
bool reset_peak_memory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The stream buffers the write, so an error shows in good() only after the flush.
    out.flush();
    return out.good();
}

// A small compressed answer that decodes past the cap fails with the cap's text as it reaches
// it, and what decoded is never held beyond the cap.
TEST_F(HttpFacility, DecodedBodiesOverTheLimitFail) {
    // One MiB, 1048576 bytes, counted after decoding. The first request below decodes to exactly
    // this and passes; one byte more fails, so the limit is inclusive.
    constexpr size_t cap = size_t{1} << 20U;
    http_facility::options opts;
    opts.max_body = cap;
    auto small = make(opts);
    for (const std::string coding : {"gzip", "deflate", "br"}) {
        const auto fits = request(
            *small, "GET", origin + "/test/zeros/" + std::to_string(cap) + "?coding=" + coding);
        ASSERT_TRUE(fits.sent.ok) << coding << ": " << fits.sent.error();
        EXPECT_EQ(fits.body.size(), cap) << coding;

        const std::string over =
            origin + "/test/zeros/" + std::to_string(cap + 1) + "?coding=" + coding;
        const auto one_more = request(*small, "GET", over);
        // The failure is the outcome of fetch_send, not of a later read: the body is taken in, up
        // to the cap, before that operation answers.
        EXPECT_FALSE(one_more.sent.ok) << coding;
        EXPECT_EQ(one_more.sent.error(), body_too_large_text(over, cap)) << coding;

        // A bomb: about 40 KiB to 200 KiB on the wire, 40 MiB decoded.
        const std::string bomb =
            origin + "/test/zeros/" + std::to_string(40 * cap) + "?coding=" + coding;
        // The resident size is read just before the peak is reset, so the growth measured below
        // belongs to this one request and not to earlier ones.
        const long before = status_kib("VmRSS:");
        const bool peak_known = reset_peak_memory();
        const auto a = request(*small, "GET", bomb);
        EXPECT_FALSE(a.sent.ok) << coding;
        EXPECT_EQ(a.sent.error(), body_too_large_text(bomb, cap)) << coding;
        // Holding the decoded 40 MiB would raise the peak by far more than the 16 MiB allowed,
        // while a body cut off at 1 MiB leaves ample room for buffers and decoder state.
        if (peak_known && before > 0) {
            EXPECT_LT(status_kib("VmHWM:") - before, 16 * 1024) << coding << ": peak in KiB";
        }
    }
}

TEST_F(HttpFacility, FollowsTenRedirectsButNotEleven) {
    // The path counts down with each hop, so ten hops end at /test/redirect/0, which answers 200.
    // The page is told that final url.
    const auto ten = get("/test/redirect/10");
    ASSERT_TRUE(ten.sent.ok) << ten.sent.value.dump();
    EXPECT_EQ(ten.sent.value["status"], 200);
    EXPECT_EQ(ten.sent.value["url"], origin + "/test/redirect/0");

    const auto eleven = get("/test/redirect/11");
    EXPECT_FALSE(eleven.sent.ok);
    // With one hop too many the message names the url first asked for, not the hop at which it
    // stopped.
    EXPECT_EQ(eleven.sent.error(),
              "error following redirect for url (" + origin + "/test/redirect/11)");
}

// A request that is not GET or HEAD never follows a redirect: the 3xx is the answer, so an upload
// answered with a redirect fails instead of turning into a GET that "succeeds" without the body.
TEST_F(HttpFacility, OtherMethodsGetTheRedirectAsTheirAnswer) {
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const char* method : {"POST", "PUT", "DELETE"}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(status));
            // Cleared for every pair of status and method, as each must leave exactly one entry.
            look(origin + "/__control/requests", "DELETE");
            const auto a = request(
                *http, method,
                origin + "/test/redirect-to/" + std::to_string(status) + "?location=/test/echo",
                json::array({json::array({"authorization", "Bearer secret"})}),
                b64(R"({"password":"p"})"));
            ASSERT_TRUE(a.sent.ok) << a.sent.error();
            EXPECT_EQ(a.sent.value["status"], status);
            // The body of the redirect itself reaches the page, so the target can still be read
            // there.
            EXPECT_EQ(a.body_json()["redirect"], "/test/echo");
            const json seen = recorded();
            // A single entry shows that the target was not asked, so neither the body nor the
            // authorization header went out a second time.
            ASSERT_EQ(seen.size(), 1u) << seen.dump();
            EXPECT_EQ(seen[0]["method"], method);
        }
    }
}

// GET follows, but every hop must lie inside the scope again: no plain http, no other host.
TEST_F(HttpFacility, RedirectsLeavingTheScopeFail) {
    const std::string port = std::to_string(backoffice->port());
    for (const std::string target :
         {"http://localhost:" + port + "/test/echo", "https://127.0.0.1:" + port + "/test/echo",
          std::string("https://localhost:1/test/echo"), "ftp://localhost:" + port + "/x"}) {
        SCOPED_TRACE(target);
        look(origin + "/__control/requests", "DELETE");
        const std::string url = origin + "/test/redirect-to/302?location=" + target;
        const auto a = request(*http, "GET", url);
        EXPECT_FALSE(a.sent.ok);
        // The message carries both addresses: the url the page asked for and the target that was
        // turned down.
        EXPECT_EQ(a.sent.error(), "error following redirect for url (" + url +
                                      "): not allowed on the configured scope: " + target);
        EXPECT_EQ(recorded().size(), 1u) << "the target was never asked";
    }

    // Inside the scope the hop is made, with the page's authorization kept on the same origin.
    const auto same = request(*http, "GET", origin + "/test/redirect-to/307?location=/test/echo",
                              json::array({json::array({"authorization", "Bearer secret"})}));
    ASSERT_TRUE(same.sent.ok) << same.sent.error();
    EXPECT_EQ(same.sent.value["status"], 200);
    EXPECT_EQ(same.sent.value["url"], origin + "/test/echo");
    EXPECT_EQ(same.body_json()["headers"]["authorization"], "Bearer secret");
}

TEST(RedirectHeaders, AuthorizationStaysOnTheSameOriginOnly) {
    // The origin is scheme, host and port together. A host in capitals with an explicit :443 is
    // still the same https origin; another host, port 8443 or plain http is not, and a target that
    // cannot be parsed counts as foreign. Only Authorization is dropped; accept goes along every
    // time.
    const header_list page{{"Authorization", "Bearer t"}, {"accept", "application/json"}};
    const header_list without{{"accept", "application/json"}};
    const struct {
        const char* to;
        const header_list& expected;
    } cases[] = {
        {"https://a.example.kg/next", page},    {"https://A.EXAMPLE.KG:443/other?q", page},
        {"https://b.example.kg/next", without}, {"https://a.example.kg:8443/next", without},
        {"http://a.example.kg/next", without},  {"not a url", without},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headers_for_redirect(page, "https://a.example.kg/start", c.to), c.expected)
            << c.to;
    }
}

TEST_F(HttpFacility, BodiesOverTheLimitFail) {
    http_facility::options opts;
    // The same limit on an answer that is not compressed: 100000 bytes pass and 100001 fail, again
    // as the outcome of fetch_send.
    opts.max_body = 100000;
    auto small = make(opts);
    const auto fits = request(*small, "GET", origin + "/test/bytes/100000");
    ASSERT_TRUE(fits.sent.ok) << fits.sent.error();
    EXPECT_EQ(fits.body.size(), 100000u);

    const std::string url = origin + "/test/bytes/100001";
    const auto over = request(*small, "GET", url);
    EXPECT_FALSE(over.sent.ok);
    EXPECT_EQ(over.sent.error(), "the response body of " + url + " is larger than 100000 bytes");
}

TEST_F(HttpFacility, CookiesAreKeptSentBackAndSurviveARestart) {
    // The file is looked for right after the request, with no shutdown in between, so it must have
    // been written by the time the answer is complete.
    ASSERT_TRUE(get("/test/set-cookie?sid=abc123").sent.ok);
    const fs::path file = tmp.path() / "local" / ".cookies";
    ASSERT_TRUE(fs::exists(file)) << "written when an answer sets cookies";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps all permission bits, the set-id and sticky ones too, so the file must be
    // readable and writable by its owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Sent back; a cookie header of the page's own does not get through.
    const auto back = request(*http, "GET", origin + "/test/echo",
                              json::array({json::array({"cookie", "forged=1"})}));
    EXPECT_EQ(back.body_json()["headers"]["cookie"], "sid=abc123");

    // The first facility is shut down before the second is built, so the cookie can reach the
    // second only through the file.
    http->shutdown();
    http = make();
    EXPECT_EQ(get("/test/echo").body_json()["headers"]["cookie"], "sid=abc123");

    // A jar file that cannot be read gives an empty jar, not a failure.
    http.reset();
    // The old facility was destroyed just before, so nothing it might write on its way out can
    // replace the garbage.
    write_file(file, "\x01\x02 garbage\n");
    http = make();
    const auto fresh = get("/test/echo");
    ASSERT_TRUE(fresh.sent.ok);
    EXPECT_FALSE(fresh.body_json()["headers"].contains("cookie"));
}

TEST_F(HttpFacility, ConcurrentRequestsShareOneJar) {
    // Twice the number of the facility's workers, so some requests run side by side and the others
    // queue behind them.
    constexpr int count = 8;
    // Sized up front: the callbacks write by index into this vector, so it must neither grow nor
    // go away before all of them have run.
    std::vector<std::optional<outcome>> sent(count);
    for (int i = 0; i < count; ++i) {
        const std::string url =
            origin + "/test/set-cookie?c" + std::to_string(i) + "=v" + std::to_string(i);
        const auto rid = call(*http, ui, "fetch", {{"method", "GET"}, {"url", url}}, ctx);
        ASSERT_TRUE(rid.ok);
        // invoke() is used in place of call() because call() waits for each outcome, and the
        // requests would then run one after another.
        http->invoke("fetch_send", {{"rid", rid.value}}, ctx,
                     [&sent, i](outcome o) { sent[i] = std::move(o); });
    }
    ASSERT_TRUE(ui.pump_until([&] {
        return std::all_of(sent.begin(), sent.end(), [](const auto& o) { return o.has_value(); });
    }));
    for (const auto& o : sent) {
        EXPECT_TRUE(o->ok) << o->value.dump();
    }
    const std::string cookie = get("/test/echo").body_json()["headers"]["cookie"];
    for (int i = 0; i < count; ++i) {
        const std::string pair = "c" + std::to_string(i) + "=v" + std::to_string(i);
        // Which answer came first is not fixed, so each pair is looked for anywhere in the header.
        EXPECT_NE(cookie.find(pair), std::string::npos) << pair << " missing from " << cookie;
    }
    // The file written last holds the whole jar.
    http->shutdown();
    const std::string text = read_file(tmp.path() / "local" / ".cookies");
    for (int i = 0; i < count; ++i) {
        // In the file a cookie's name and value are the last two fields of its line, separated by
        // a tab.
        EXPECT_NE(text.find("c" + std::to_string(i) + "\tv" + std::to_string(i)),
                  std::string::npos);
    }
}

TEST_F(HttpFacility, UrlsOutsideTheScopeAreRefusedBeforeAnyTraffic) {
    const std::string port = std::to_string(backoffice->port());
    const std::vector<std::string> urls = {
        "https://127.0.0.1:" + port + "/test/echo",  // another host
        "http://localhost:" + port + "/test/echo",   // plain http
        "https://localhost:1/test/echo",             // another port
        "https://evil-localhost:" + port + "/",
    };
    // The list holds near misses, each differing from the allowed origin in one part.
    // evil-localhost ends in the allowed name, so a check of the host's ending alone would let it
    // in.
    for (const auto& url : urls) {
        const auto r = call(*http, ui, "fetch", {{"method", "GET"}, {"url", url}}, ctx);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + url);
    }
    // No scoped grant: refused the same way.
    const std::string inside = origin + "/test/echo";
    // An empty context carries no scope, and even a url that lies inside the fixture's scope is
    // then refused.
    const auto unscoped = call(*http, ui, "fetch", {{"method", "GET"}, {"url", inside}}, {});
    EXPECT_EQ(unscoped.error(), "url not allowed on the configured scope: " + inside);
    // Only fetch was called and it refused each url, so no request may have reached the server.
    EXPECT_EQ(recorded(), json::array());
}

TEST_F(HttpFacility, MalformedRequestsAreRefusedBeforeAnyTraffic) {
    const std::string url = origin + "/test/echo";
    // Each case breaks one argument, and the error must name that argument. The line break is the
    // weighty one: passed on as it is, it would put a second header of the page's choosing into
    // the request.
    struct bad_case {
        const char* name;
        json args;
        const char* error;
    };
    const std::vector<bad_case> cases = {
        {"header value with a line break",
         {{"method", "GET"},
          {"url", url},
          {"headers", json::array({json::array({"x-a", "1\r\nx-injected: 1"})})}},
         "invalid args `headers` for operation `fetch`"},
        {"header name with a space",
         {{"method", "GET"}, {"url", url}, {"headers", json::array({json::array({"x a", "1"})})}},
         "invalid args `headers` for operation `fetch`"},
        {"method with a space",
         {{"method", "GET /other"}, {"url", url}},
         "invalid args `method` for operation `fetch`"},
        {"body that is not base64",
         {{"method", "POST"}, {"url", url}, {"body", "%%%"}},
         "invalid args `body` for operation `fetch`"},
        {"no url", {{"method", "GET"}}, "invalid args `url` for operation `fetch`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(*http, ui, "fetch", c.args, ctx).error(), c.error) << c.name;
    }
    // An id that fetch never gave out is refused by number.
    EXPECT_EQ(call(*http, ui, "fetch_send", {{"rid", 12345}}, ctx).error(),
              "invalid resource id 12345");
    EXPECT_EQ(recorded(), json::array());
}

TEST_F(HttpFacility, TransportFailuresNameTheUrl) {
    // The stall limit is cut to 2 s so that the answer that never comes ends soon. Both failures
    // give the page the same text, naming the url but not the cause.
    http = make(
        {.connect_timeout = std::chrono::seconds(5), .stall_timeout = std::chrono::seconds(2)});
    for (const std::string path : {"/test/reset", "/test/stall"}) {
        const auto a = get(path);
        EXPECT_FALSE(a.sent.ok) << path;
        EXPECT_EQ(a.sent.error(), "error sending request for url (" + origin + path + ")");
    }
}

TEST_F(HttpFacility, UntrustedCertificateIsRefused) {
    const child_process rogue({node, source_dir + "/tools/backoffice/main.mjs", "--port", "0",
                               "--certs", cert_dir, "--cert-name", "rogue"});
    ASSERT_NE(rogue.port(), 0);
    const std::string base = "https://localhost:" + std::to_string(rogue.port());
    const url_scope rogue_scope = url_scope::from_api_base(base + "/api/pos");
    // The rogue server gets a scope of its own, so fetch lets the request through and what refuses
    // it later is the TLS handshake. With the fixture's scope the test would pass without a
    // certificate being looked at.
    const call_context rogue_ctx{"main", "zelvora://localhost", &rogue_scope};
    // The machine's trust settings never add to the built-in roots, even when they name the
    // rogue certificate itself.
    const std::string rogue_pem = cert_dir + "/rogue.pem";
    // The empty name stands for the run with no variable set; the other two name the rogue
    // certificate in a variable that TLS libraries and curl tools read.
    for (const char* variable : {"", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        // Held inside the loop, so each variable is undone before the next one is tried.
        std::optional<scoped_env> trust;
        if (*variable != '\0') {
            trust.emplace(variable, rogue_pem);
        }
        const auto rid =
            call(*http, ui, "fetch", {{"method", "GET"}, {"url", base + "/test/echo"}}, rogue_ctx);
        ASSERT_TRUE(rid.ok);
        const auto sent = call(*http, ui, "fetch_send", {{"rid", rid.value}}, rogue_ctx);
        EXPECT_FALSE(sent.ok) << variable;
        EXPECT_EQ(sent.error(), "error sending request for url (" + base + "/test/echo)");
    }
}

// The facility gives the catalogue the longer deadline, and every other request the shorter.
TEST_F(HttpFacility, EveryRequestEndsWithinItsDeadline) {
    http =
        make({.deadline = std::chrono::seconds(1), .catalogue_deadline = std::chrono::seconds(6)});
    // Each answer comes 2.5 s late: past the short deadline, inside the catalogue's.
    look(origin + "/__control/faults", "POST",
         R"({"kind":"delay","delayMs":2500,"path":"/api/pos/","count":3})");
    struct deadline_case {
        const char* method;
        const char* path;
        bool answered;
    };
    // Both method and path decide: GET of the products, with a query, gets 6 s and outlasts the
    // 2.5 s delay. The sales, and a POST to the very same products path, get 1 s and fail.
    for (const auto& c : {deadline_case{"GET", "/api/pos/products?point_id=p-1", true},
                          deadline_case{"GET", "/api/pos/sales", false},
                          deadline_case{"POST", "/api/pos/products", false}}) {
        const auto started = std::chrono::steady_clock::now();
        const auto a = request(*http, c.method, origin + c.path);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(a.sent.ok, c.answered) << c.method << " " << c.path << ": " << a.sent.error();
        if (!c.answered) {
            EXPECT_EQ(a.sent.error(), "error sending request for url (" + origin + c.path + ")");
            // Less than the 2500 ms delay, so the request was ended by its own deadline and not by
            // the late answer.
            EXPECT_LT(took, std::chrono::milliseconds(2400)) << c.path;
        }
    }
}

// A body dripped slowly: ended by the deadline when it stays above the low-speed limit, by the
// low-speed limit when it stays below; left alone when it finishes within both.
TEST(HttpDeadlines, ADripEndsAtTheDeadlineOrTheLowSpeedLimit) {
    // In each case one limit is set so that only it can act. At 50 bytes/s the first drip stays
    // above 1 byte/s and meets the 2 s deadline; the second stays below 1024 bytes/s for 2 s, long
    // before its 60 s deadline; the third needs only 40 times 20 ms, 0.8 s.
    struct drip_case {
        const char* name;
        std::size_t bytes;  // dripped one every 20 ms: 50 bytes/s
        std::chrono::milliseconds deadline;
        long low_speed_limit;
        std::chrono::seconds stall;
        bool answered;
    };
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const std::vector<drip_case> cases = {
        {"above the low-speed limit, past the deadline", 400, milliseconds(2000), 1, seconds(30),
         false},
        {"below the low-speed limit", 400, milliseconds(60000), 1024, seconds(2), false},
        {"within both", 40, milliseconds(5000), 1, seconds(30), true},
    };
    for (const auto& c : cases) {
        const drip_server server(c.bytes, milliseconds(20));
        // The request goes straight to the transfer, because a plain http url would not get past
        // the facility's scope.
        http_request req{
            "GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/drip", {}, std::nullopt};
        transfer_settings settings;
        settings.own_origin = "zelvora://localhost";
        settings.deadline = c.deadline;
        settings.low_speed_limit = c.low_speed_limit;
        settings.stall_timeout = c.stall;
        const auto started = std::chrono::steady_clock::now();
        const auto result = perform_transfer(req, settings);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.response.has_value(), c.answered) << c.name;
        if (c.answered) {
            EXPECT_EQ(result.response->body, std::string(c.bytes, 'x')) << c.name;
        } else {
            EXPECT_EQ(result.error, "error sending request for url (" + req.url + ")") << c.name;
            // The whole drip takes 8 s; the limits end it well before.
            EXPECT_LT(took, seconds(6)) << c.name;
        }
    }
}

TEST_F(HttpFacility, CancelEndsARunningRequest) {
    const auto rid =
        call(*http, ui, "fetch", {{"method", "GET"}, {"url", origin + "/test/stall"}}, ctx);
    ASSERT_TRUE(rid.ok);
    std::optional<outcome> sent;
    http->invoke("fetch_send", {{"rid", rid.value}}, ctx, [&](outcome o) { sent = std::move(o); });
    // Waiting until the server has recorded the request makes sure that the cancel meets a running
    // transfer and not one still in the queue.
    ASSERT_TRUE(ui.pump_until([&] { return !recorded().empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(sent.has_value());
    EXPECT_EQ(call(*http, ui, "fetch_cancel", {{"rid", rid.value}}, ctx).value, nullptr);
    ASSERT_TRUE(ui.pump_until([&] { return sent.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(sent->error(), "the request was cancelled");
    // A cancelled request leaves no body to read.
    EXPECT_FALSE(call(*http, ui, "fetch_read_body", {{"rid", rid.value}}, ctx).ok);
}

// A cancelled transfer ends at once and gives its worker back: with every worker held by an
// answer that never comes, a request waiting behind them is answered once they are cancelled
// (and not after the stall limit or the deadline, 30 and 60 s away).
TEST_F(HttpFacility, CancelledTransfersGiveTheirWorkersBackAtOnce) {
    // This must equal the size of the pool: with fewer stalled requests a worker would be free,
    // and the waiting request would be answered too early.
    constexpr size_t workers = 4;  // the facility's pool
    std::vector<std::optional<outcome>> stalled(workers);
    std::vector<json> rids;
    for (size_t i = 0; i < workers; ++i) {
        const auto rid =
            call(*http, ui, "fetch", {{"method", "GET"}, {"url", origin + "/test/stall"}}, ctx);
        ASSERT_TRUE(rid.ok);
        rids.push_back(rid.value);
        http->invoke("fetch_send", {{"rid", rid.value}}, ctx,
                     [&stalled, i](outcome o) { stalled[i] = std::move(o); });
    }
    // Four recorded requests mean that four workers are now held, so the next one can only queue.
    ASSERT_TRUE(
        ui.pump_until([&] { return recorded().size() == workers; }, std::chrono::seconds(10)));
    const auto waiting =
        call(*http, ui, "fetch", {{"method", "GET"}, {"url", origin + "/test/echo"}}, ctx);
    ASSERT_TRUE(waiting.ok);
    std::optional<outcome> answered;
    http->invoke("fetch_send", {{"rid", waiting.value}}, ctx,
                 [&](outcome o) { answered = std::move(o); });
    // The queue is pumped, not just slept through: an answer that had already arrived would be
    // delivered in this time and fail the check below.
    ui.pump_for(std::chrono::milliseconds(500));
    ASSERT_FALSE(answered.has_value()) << "every worker is held";

    for (const auto& rid : rids) {
        EXPECT_TRUE(call(*http, ui, "fetch_cancel", {{"rid", rid}}, ctx).ok);
    }
    ASSERT_TRUE(ui.pump_until(
        [&] {
            return answered.has_value() && std::all_of(stalled.begin(), stalled.end(),
                                                       [](const auto& o) { return o.has_value(); });
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(answered->ok) << answered->error();
    for (const auto& o : stalled) {
        EXPECT_EQ(o->error(), "the request was cancelled");
    }
}

// A sign-in's body (login and password) leaves no copy in memory given back: the request's is
// wiped when the request goes, the transfer's when the transfer ends.
TEST_F(HttpFacility, ASignInLeavesNoCopyOfItsPasswordInFreedMemory) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    // The process id makes the text unlikely to be found in memory for any other reason.
    const std::string password = "wipe-check-pw-" + std::to_string(::getpid()) + "-0c5d1e";
    // Built before the log starts, so the JSON text made here, which holds the password in the
    // clear, is freed without being recorded. From here on the test itself carries the body only
    // as base64.
    const std::string body =
        b64(json{{"login", "kassir"}, {"password", password}}.dump());  // a refused sign-in
    {
        freed_memory_log log;
        const auto a =
            request(*http, "POST", origin + "/api/pos/auth/login",
                    json::array({json::array({"content-type", "application/json"})}), body);
        ASSERT_TRUE(a.sent.ok) << a.sent.error();
        EXPECT_EQ(a.sent.value["status"], 401) << "the server read the password and refused it";
        // The facility is shut down and destroyed while the log still runs, so that what it frees
        // at its end is searched as well.
        http->shutdown();
        http.reset();
        log.stop();
        // Not finding the password means something only if the log is complete and has recorded
        // anything at all.
        ASSERT_TRUE(log.complete());
        EXPECT_GT(log.recorded_bytes(), 0U);
        EXPECT_FALSE(log.holds(password));
    }
}

// The jar's cookies (the back office's session) leave no copy in memory given back, neither
// from reading the jar's file nor from writing it.
TEST(CookieJar, ReadingAndWritingTheFileLeaveNoCopyOfACookieInFreedMemory) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    const temp_dir tmp;
    const fs::path file = tmp.path() / ".cookies";
    const std::string value = "wipe-check-cookie-" + std::to_string(::getpid()) + "-93ab7f";
    // The lines try the reader: a real comment, a line ending in \r\n, and one that begins with
    // #HttpOnly_, which looks like a comment but holds a cookie. The second value contains the
    // first, so one search covers both.
    write_file(file, "# the jar\nlocalhost\tFALSE\t/\tTRUE\t0\tbo_session\t" + value +
                         "\r\n#HttpOnly_localhost\tFALSE\t/\tTRUE\t0\tsid\t" + value + "-2\n");
    {
        freed_memory_log log;
        {
            // The inner block ends the jar's life before the log stops, so the memory its
            // destructor frees is searched too.
            cookie_jar jar(file);
            // A result that converts to false means that the file was written.
            ASSERT_FALSE(jar.save());
        }
        log.stop();
        ASSERT_TRUE(log.complete());
        EXPECT_FALSE(log.holds(value));
    }
    // Both cookies were read, and written back.
    const std::string text = read_file(file);
    // The value was read from a line ending in \r\n and is written back with a bare \n after it:
    // the carriage return did not become part of the cookie. An expiry of 0, a session cookie,
    // does not keep it out of the file.
    EXPECT_NE(text.find("\tbo_session\t" + value + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#HttpOnly_localhost\tFALSE\t/\tTRUE\t0\tsid\t" + value + "-2\n"),
              std::string::npos)
        << text;
}

// The connection (and the TLS session) of one request carries the next ones: the tick's token
// refresh and catalogue go out back to back.
TEST_F(HttpFacility, RequestsInARowShareOneConnection) {
    // Four requests of different kinds, with and without a body and with a cookie set, since none
    // of these differences may cost a new connection.
    ASSERT_TRUE(get("/test/echo").sent.ok);
    ASSERT_TRUE(request(*http, "POST", origin + "/test/echo", json::array(), b64("{}")).sent.ok);
    ASSERT_TRUE(get("/test/set-cookie?a=1").sent.ok);
    ASSERT_TRUE(get("/test/echo").sent.ok);
    const json seen = recorded();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) {
        EXPECT_EQ(r["connection"], seen[0]["connection"]) << r["method"] << " " << r["path"];
    }

    // A new connection, once the server has closed the old one, resumes the TLS session.
    EXPECT_EQ(look(origin + "/__control/drop-connections", "POST")["dropped"], 1);
    ASSERT_TRUE(get("/test/echo").sent.ok);
    const json after = recorded();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_NE(after[4]["connection"], seen[0]["connection"]);
    // The new connection is a different one to the server, yet spares the full handshake.
    EXPECT_EQ(after[4]["tlsResumed"], true);
}

// A kept connection that the server has closed costs no request: closed while idle, it is not
// used again; closed as the next request arrives (nothing answered), the request goes again on a
// fresh connection, its body whole.
TEST_F(HttpFacility, AKeptConnectionTheServerClosedIsReplaced) {
    struct broken_case {
        const char* name;
        const char* method;
        std::string control_path;  // how the server breaks the kept connection
        std::string control_body;
        // One when the broken connection is noticed before use; two when the first try reaches the
        // server on the old connection and is repeated.
        size_t recorded;  // requests the server records for the second one
    };
    const std::vector<broken_case> cases = {
        {"closed while idle", "GET", "drop-connections", "", 1},
        {"closed while idle", "POST", "drop-connections", "", 1},
        {"closed on the next request", "GET", "faults", R"({"kind":"reset","path":"/test/echo"})",
         2},
        {"closed on the next request", "POST", "faults", R"({"kind":"reset","path":"/test/echo"})",
         2},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + ", " + c.method;
        look(origin + "/__control/requests", "DELETE");
        // A first request opens the connection that is then broken. It goes to another path than
        // /test/echo, the one the reset is set for.
        ASSERT_TRUE(get("/test/set-cookie?warm=1").sent.ok) << what;
        look(origin + "/__control/" + c.control_path, "POST", c.control_body);

        // The body is handed over for GET too, but its arrival is checked for POST only.
        const auto a = request(*http, c.method, origin + "/test/echo", json::array(), b64("sale"));
        ASSERT_TRUE(a.sent.ok) << what << ": " << a.sent.error();
        EXPECT_EQ(a.body_json()["method"], c.method) << what;
        if (std::string_view(c.method) == "POST") {
            EXPECT_EQ(a.body_json()["body"], "sale") << what;
        }
        const json seen = recorded();
        ASSERT_EQ(seen.size(), 1 + c.recorded) << what << ": " << seen.dump();
        // The index picks the last entry in both kinds of case: 1 when only the second request
        // follows the warming one, 2 when a failed try lies between.
        EXPECT_NE(seen[c.recorded]["connection"], seen[0]["connection"]) << what;
        if (c.recorded == 2) {
            // The failed try must have gone out on the kept connection; otherwise the case would
            // not show a repeat after such a connection broke.
            EXPECT_EQ(seen[1]["connection"], seen[0]["connection"]) << what;
            EXPECT_EQ(seen[1]["response"]["fault"], "reset") << what;
        }
    }
}

class HttpProxy : public HttpFacility {
  protected:
    void SetUp() override {
        HttpFacility::SetUp();
        // A skip inside the base SetUp returns from that function only, so without this check the
        // proxy would be started for a test that will not run.
        if (IsSkipped()) {
            return;
        }
        proxy = std::make_unique<child_process>(
            std::vector<std::string>{node, source_dir + "/tools/backoffice/proxy.mjs"});
        ASSERT_NE(proxy->port(), 0);
        proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());
    }
    // look() uses no proxy, so reading the log adds no entry to it.
    json proxied() { return look(proxy_url + "/__proxy/log"); }

    std::unique_ptr<child_process> proxy;
    std::string proxy_url;
};

TEST_F(HttpProxy, EnvironmentVariablesChooseTheProxy) {
    struct proxy_case {
        const char* name;
        std::map<std::string, std::string> env;  // value "PROXY" stands for the test proxy
        bool through_proxy;
    };
    const std::vector<proxy_case> cases = {
        {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", "PROXY"}}, true},
        {"lower-case https_proxy", {{"https_proxy", "PROXY"}}, true},
        {"ALL_PROXY as the fallback", {{"ALL_PROXY", "PROXY"}}, true},
        {"HTTP_PROXY is not for https", {{"HTTP_PROXY", "PROXY"}}, false},
        {"NO_PROXY bypass", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "localhost"}}, false},
        {"no_proxy wildcard", {{"https_proxy", "PROXY"}, {"no_proxy", "*"}}, false},
        {"NO_PROXY for another host",
         {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "example.org"}},
         true},
    };
    for (const auto& c : cases) {
        look(proxy_url + "/__proxy/log", "DELETE");
        // The facility is built before the variables are set, so the cases also show that the
        // proxy is chosen for each request and not once at construction.
        http = make();  // no connection kept from the case before
        // Holds the case's variables until the end of the round, when they are undone before the
        // next case sets its own.
        std::vector<std::unique_ptr<scoped_env>> set;
        for (const auto& [name, value] : c.env) {
            set.push_back(std::make_unique<scoped_env>(name, value == "PROXY" ? proxy_url : value));
        }
        const auto a = get("/test/echo");
        ASSERT_TRUE(a.sent.ok) << c.name << ": " << a.sent.value.dump();
        EXPECT_EQ(a.sent.value["status"], 200) << c.name;
        const json log = proxied();
        if (c.through_proxy) {
            ASSERT_EQ(log.size(), 1u) << c.name;
            // For https the proxy only opens a tunnel: it sees CONNECT with host and port, not the
            // path.
            EXPECT_EQ(log[0]["method"], "CONNECT");
            EXPECT_EQ(log[0]["target"], "localhost:" + std::to_string(backoffice->port()));
        } else {
            EXPECT_EQ(log, json::array()) << c.name;
        }
    }

    // A kept connection carries only requests that go the same way: a direct request does not
    // ride the tunnel through the proxy, nor a proxied one the direct connection.
    http = make();
    look(origin + "/__control/requests", "DELETE");
    const auto via_proxy = [&] {
        // The variable lasts for this one request, so the call between the two uses of the lambda
        // goes direct.
        const scoped_env proxied_env("HTTPS_PROXY", proxy_url);
        ASSERT_TRUE(get("/test/echo").sent.ok);
    };
    via_proxy();
    ASSERT_TRUE(get("/test/echo").sent.ok);
    via_proxy();
    const json seen = recorded();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1]["connection"], seen[0]["connection"]);
    // The third request is compared with the direct one only; riding the tunnel of the first again
    // would be allowed.
    EXPECT_NE(seen[2]["connection"], seen[1]["connection"]);
}

TEST_F(HttpProxy, UpperCaseHttpProxyServesPlainHttpUrls) {
    // The URL scope admits https only, so this goes to the transfer underneath the facility.
    const scoped_env env("HTTP_PROXY", proxy_url);
    const std::string url = proxy_url + "/__proxy/hello";
    transfer_settings settings;
    settings.own_origin = "zelvora://localhost";
    settings.proxy = proxy_for_url(url);
    const auto result = perform_transfer({"GET", url, {}, std::nullopt}, settings);
    ASSERT_TRUE(result.response.has_value()) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->status_text, "OK");
    EXPECT_EQ(result.response->body, "hello from the proxy");
    const json log = proxied();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    // Plain http is not tunnelled: the proxy gets the request itself, with the whole url as its
    // target. The url points at the proxy's own port, so it can answer without any other server.
    EXPECT_EQ(log[0]["target"], url);
}

TEST(ProxyForUrl, ResolvesLikeCurlWithUpperCaseHttpProxy) {
    struct resolve_case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* url;
        proxy_choice expected;
    };
    const std::vector<resolve_case> cases = {
        {"nothing set", {}, "https://a.kg/", {"", ""}},
        {"https uses HTTPS_PROXY",
         {{"HTTPS_PROXY", "http://p:1"}},
         "https://a.kg/",
         {"http://p:1", ""}},
        {"lower case wins",
         {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
         "https://a.kg/",
         {"http://low:1", ""}},
        {"http uses upper-case HTTP_PROXY",
         {{"HTTP_PROXY", "http://p:2"}},
         "http://a.kg/",
         {"http://p:2", ""}},
        {"http ignores HTTPS_PROXY", {{"HTTPS_PROXY", "http://p:1"}}, "http://a.kg/", {"", ""}},
        {"ALL_PROXY fallback",
         {{"ALL_PROXY", "socks5://s:3"}},
         "https://a.kg/",
         {"socks5://s:3", ""}},
        {"scheme proxy before all_proxy",
         {{"all_proxy", "http://all:3"}, {"HTTPS_PROXY", "http://p:1"}},
         "HTTPS://a.kg/",
         {"http://p:1", ""}},
        {"no_proxy over NO_PROXY",
         {{"NO_PROXY", "up.kg"}, {"no_proxy", "low.kg"}},
         "https://a.kg/",
         {"", "low.kg"}},
        {"empty value counts as unset",
         {{"https_proxy", ""}, {"HTTPS_PROXY", "http://p:1"}},
         "https://a.kg/",
         {"http://p:1", ""}},
    };
    for (const auto& c : cases) {
        // The lookup is handed in, so the process environment plays no part. It tells an absent
        // variable (nullopt) from an empty one, and the last case relies on that difference
        // reaching the code.
        const auto got = proxy_for_url(c.url, [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
        EXPECT_EQ(got.proxy, c.expected.proxy) << c.name;
        EXPECT_EQ(got.no_proxy, c.expected.no_proxy) << c.name;
    }
}

}  // namespace
}  // namespace kassa

namespace kassa {
namespace {

// A body kept for a host command never crosses to the page: it is kept whole (decoded), and the
// request is done with.
TEST_F(HttpFacility, AKeptBodyGoesWholeToTheCommandsNotToThePage) {
    // The facility gets only a pointer to this store, so it is declared first and outlives the
    // facility.
    kept_bodies bodies;
    http_facility::options opts;
    opts.keep_bodies_in = &bodies;
    auto keeping = make(opts);
    // Stops after fetch_send, so the body has arrived but nobody has begun to read it; that is the
    // state in which it can still be kept.
    const auto send = [&](http_facility& f) {
        const auto rid =
            call(f, ui, "fetch",
                 {{"method", "GET"}, {"url", origin + "/test/bytes/300000?coding=br"}}, ctx);
        EXPECT_TRUE(rid.ok);
        EXPECT_TRUE(call(f, ui, "fetch_send", {{"rid", rid.value}}, ctx).ok);
        return rid.value;
    };
    const json rid = send(*keeping);
    const auto kept = call(*keeping, ui, "fetch_keep_body", {{"rid", rid}}, ctx);
    ASSERT_TRUE(kept.ok) << kept.error();
    // The length of the decoded body, not of the brotli data that came over the wire.
    EXPECT_EQ(kept.value["length"], 300000);
    const auto body = bodies.take(kept.value["body"].get<std::uint64_t>());
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->size(), 300000U);
    // The same bytes fetched without compression through the fixture's ordinary facility serve as
    // the reference.
    EXPECT_EQ(*body, get("/test/bytes/300000").body);
    // Keeping the body used up the request's id, so the page cannot read it afterwards.
    EXPECT_FALSE(call(*keeping, ui, "fetch_read_body", {{"rid", rid}}, ctx).ok);

    // Once the page has begun reading a body, it is the page's.
    const json reading = send(*keeping);
    // One piece read is enough: handing over the rest would give the command an incomplete body,
    // so the whole is refused.
    EXPECT_TRUE(call(*keeping, ui, "fetch_read_body", {{"rid", reading}}, ctx).ok);
    EXPECT_EQ(call(*keeping, ui, "fetch_keep_body", {{"rid", reading}}, ctx).error(),
              "the body is being read already");
    // A facility given nowhere to keep bodies keeps none.
    EXPECT_EQ(call(*http, ui, "fetch_keep_body", {{"rid", send(*http)}}, ctx).error(),
              "bodies are not kept here");
}

}  // namespace
}  // namespace kassa
