#include "facilities/log/log_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "facilities/log/log_facility.hpp"
#include "facility_support.hpp"

namespace kassa {
namespace {

using namespace kassa::testing;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

TEST(LogLine, OneLineWithIsoTimeLevelAndACleanMessage) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1781600933123));
    struct line_case {
        const char* name;
        log_level level;
        std::string message;
        std::string line;
    };
    const std::vector<line_case> cases = {
        {"plain", log_level::info, "start-up", "2026-06-16T09:08:53.123Z INFO start-up\n"},
        {"line breaks and controls become spaces", log_level::warn, "a\nb\r\tc\x7f",
         "2026-06-16T09:08:53.123Z WARN a b  c \n"},
        {"invalid UTF-8 is replaced", log_level::error, "x\xff",
         "2026-06-16T09:08:53.123Z ERROR x\xEF\xBF\xBD\n"},
        {"cut at a character boundary", log_level::info, "абв",  // 6 bytes, cut at 3
         "2026-06-16T09:08:53.123Z INFO а [cut]\n"},
    };
    for (const auto& c : cases) {
        const std::size_t max = std::string(c.name).starts_with("cut") ? 3 : 2000;
        EXPECT_EQ(log_line(t, c.level, c.message, max), c.line) << c.name;
    }
}

TEST(RedactSecrets, MasksWhatLooksLikeACredential) {
    struct redact_case {
        std::string in;
        std::string out;
    };
    const std::string x8000(8000, 'x');
    const std::vector<redact_case> cases = {
        // Authorization headers, with their scheme.
        {"authorization: Bearer at-Zm9vYmFy", "authorization: Bearer [redacted]"},
        {"header Bearer at-Zm9vYmFy sent", "header Bearer [redacted] sent"},
        {"bearer at-1", "bearer [redacted]"},
        {"Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [redacted]"},
        {"Proxy-Authorization=Basic dXNlcjpw, next", "Proxy-Authorization=Basic [redacted], next"},
        {R"({"headers":{"Authorization":"Basic dXNlcjpw"}})",
         R"({"headers":{"Authorization":"[redacted]"}})"},
        // Keyed values: JSON, headers, query strings, cookies.
        {R"({"accessToken":"at-1","refreshToken":"rt-2","userId":"u-1"})",
         R"({"accessToken":"[redacted]","refreshToken":"[redacted]","userId":"u-1"})"},
        {R"({"login":"kassir","password":"demo123"})",
         R"({"login":"kassir","password":"[redacted]"})"},
        {R"({"password":"a\"b","x":1})", R"({"password":"[redacted]","x":1})"},
        {R"({"password":"abc)", R"({"password":"[redacted])"},
        {R"({"password":"[redacted]"} token=[redacted])",
         R"({"password":"[redacted]"} token=[redacted])"},
        {"cookie=bo_session=abc; other", "cookie=[redacted]; other"},
        {"set-cookie: sid=xyz", "set-cookie: [redacted]"},
        {"token=abc&x=1", "token=[redacted]&x=1"},
        // Short key words count as words of their own; names may hold digits.
        {"pwd=hunter2 user=kassir", "pwd=[redacted] user=kassir"},
        {R"({"pass":"x","pin":"1234","userPin":1234})",
         R"({"pass":"[redacted]","pin":"[redacted]","userPin":[redacted]})"},
        {"token2=abc pass1: q DB_PWD = s3cr3t",
         "token2=[redacted] pass1: [redacted] DB_PWD = "
         "[redacted]"},
        {"x-api-key: k-123 apiKey=k-2", "x-api-key: [redacted] apiKey=[redacted]"},
        {"PASSWORD=x Token: y", "PASSWORD=[redacted] Token: [redacted]"},
        // JSON inside a JSON string (a back office echoing a request), at any depth; an escaped
        // quote inside the value does not end it.
        {R"({"body":"{\"password\":\"x\"}"})", R"({"body":"{\"password\":\"[redacted]\"}"})"},
        {R"({"body":"{\"PASSWORD\": \"a\\\"b\",\"login\":\"kassir\"}"})",
         R"({"body":"{\"PASSWORD\": \"[redacted]\",\"login\":\"kassir\"}"})"},
        {R"("{\\\"refreshToken\\\":\\\"rt-1\\\"}")",
         R"("{\\\"refreshToken\\\":\\\"[redacted]\\\"}")"},
        {R"({"body":"{\"password\":\"unclosed)", R"({"body":"{\"password\":\"[redacted])"},
        // Single quotes, as a dictionary prints.
        {"{'password': 'x', 'login': 'kassir'}", "{'password': '[redacted]', 'login': 'kassir'}"},
        {R"({'refresh_token': 'a b\'c', 'n': 1})", "{'refresh_token': '[redacted]', 'n': 1}"},
        // An unquoted value runs on over blanks to the end of its field: `&`, a comma, the end of
        // the line, or the next word that is a key of its own.
        {"password=pass word", "password=[redacted]"},
        {"login=kassir&password=pass word&next=1", "login=kassir&password=[redacted]&next=1"},
        {"Pin: 12 34 user=kassir", "Pin: [redacted] user=kassir"},
        {"token=a b c, retry 2", "token=[redacted], retry 2"},
        {"shipping: 5, passed: 3, spinner=on, keys: 2",
         "shipping: 5, passed: 3, spinner=on, keys: 2"},
        // User info in a URL.
        {"URL not in scope: https://kassir:demo123@evil.example/api",
         "URL not in scope: https://[redacted]@evil.example/api"},
        {"proxy http://u@proxy:3128 used", "proxy http://[redacted]@proxy:3128 used"},
        {"https://user:pa/ss@host/api", "https://[redacted]@host/api"},
        {"HTTPS://USER:PA/SS@HOST", "HTTPS://[redacted]@HOST"},
        {R"({"url":"https:\/\/user:pw@host\/api"})", R"({"url":"https:\/\/[redacted]@host\/api"})"},
        {R"(https:\/\/user:pa\/ss@host)", R"(https:\/\/[redacted]@host)"},
        {"GET https://host/users/@me", "GET https://host/users/@me"},
        // A bare Basic credential, like a bare Bearer one.
        {"Basic dXNlcjpwYXNz", "Basic [redacted]"},
        {"sent BASIC dXNlcjpwYXNz= to the back office", "sent BASIC [redacted] to the back office"},
        {"mode Basic: on", "mode Basic: on"},
        {"GET https://localhost:47443/api/pos/products?since=2026-01-01T00:00:00Z",
         "GET https://localhost:47443/api/pos/products?since=2026-01-01T00:00:00Z"},
        // Tokens standing alone: JSON Web Tokens, long random runs; identifiers stay.
        {"jwt eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl end", "jwt [redacted] end"},
        {"refresh failed for Zm9vYmFyQmF6cXV4MTIzNDU2Nzg5MGFiY2RlZg== now",
         "refresh failed for [redacted] now"},
        {"digest 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
         "digest [redacted]"},
        {"k3j4h5g6f7d8s9a0q1w2e3r4t5y6u7i8 refused", "[redacted] refused"},
        {"refresh with sk_live_k3j4h5g6f7d8s9a0q1w2e3r4t5y6u7i8o9", "refresh with [redacted]"},
        {"key K3J4H5G6F7D8S9A0Q1W2E3R4T5Y6U7I8", "key [redacted]"},
        {"short k3j4h5g6f7d8s9a0q1w2e3r4t5y6u7i", "short k3j4h5g6f7d8s9a0q1w2e3r4t5y6u7i"},
        {"line xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx060",
         "line xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx060"},
        {"error invalid_refresh_token_for_device_dev_0001_at_point_pt_001",
         "error invalid_refresh_token_for_device_dev_0001_at_point_pt_001"},
        {"upload 3f2a9c4e-1b2d-4c5e-9f00-123456789abc attempt 2: API error 500: Сервер недоступен",
         "upload 3f2a9c4e-1b2d-4c5e-9f00-123456789abc attempt 2: API error 500: Сервер недоступен"},
        {R"(API error 401: {"error":"invalid_refresh_token"})",
         R"(API error 401: {"error":"invalid_refresh_token"})"},
        {"sign-in: kassir", "sign-in: kassir"},
        // Long hostile lines end masked, not on a deep recursion.
        {R"({"password":")" + x8000, R"({"password":"[redacted])"},
        {"session=" + x8000 + " user=kassir", "session=[redacted] user=kassir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_secrets(c.in), c.out) << c.in.substr(0, 200);
        // A line masked once (a message logged again) stays as it is.
        EXPECT_EQ(redact_secrets(c.out), c.out) << c.out.substr(0, 200);
    }
}

class LogWriter : public ::testing::Test {
  protected:
    temp_dir tmp;
    fs::path file = tmp.path() / "data" / "kg.zelvora.pos" / "kassa.log";  // folder made on demand
};

TEST_F(LogWriter, WritesUserOnlyLinesAndNarrowsAnOlderFile) {
    {
        log_writer log(file);
        log.write(log_level::info, "start-up");
        log.write(log_level::error, "command get_products failed: db not initialized");
        log.flush();
        EXPECT_EQ(mode_of(file), 0600U);
    }
    fs::permissions(file, fs::perms(0644));
    {
        log_writer log(file);
        log.write(log_level::warn, "again");
    }
    EXPECT_EQ(mode_of(file), 0600U);
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 3U);
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (INFO|WARN|ERROR) .+)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_TRUE(lines[1].ends_with(" ERROR command get_products failed: db not initialized"));
    EXPECT_TRUE(lines[2].ends_with(" WARN again"));
}

TEST_F(LogWriter, RotatesAtTheLimitKeepingThreeOldFiles) {
    log_writer::options opts;
    opts.max_bytes = 1000;
    // 100 lines of 100 bytes: ten files' worth, of which the newest four survive.
    {
        log_writer log(file, opts);
        for (int i = 0; i < 100; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%03d", i);
            // 30 (time, level, spaces) + 66 + 3 + 1 = 100 bytes with the line break
            log.write(log_level::info, std::string(66, 'x') + number);
        }
    }
    const fs::path dir = file.parent_path();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"kassa.log", "kassa.log.1", "kassa.log.2", "kassa.log.3"}));
    // Newest last: .3, .2, .1, kassa.log hold lines 60..99 in order, ten each.
    int expected = 60;
    for (const char* name : {"kassa.log.3", "kassa.log.2", "kassa.log.1", "kassa.log"}) {
        EXPECT_EQ(fs::file_size(dir / name), 1000U) << name;
        EXPECT_EQ(mode_of(dir / name), 0600U) << name;
        for (const auto& line : lines_of(dir / name)) {
            EXPECT_TRUE(line.ends_with(std::to_string(expected))) << name << ": " << line;
            ++expected;
        }
    }
    EXPECT_EQ(expected, 100);
}

TEST_F(LogWriter, AFullQueueDropsAndSaysHowMany) {
    log_writer::options opts;
    opts.queue_limit = 0;  // every message finds the queue full
    {
        log_writer log(file, opts);
        for (int i = 0; i < 5; ++i) {
            log.write(log_level::info, "lost");
        }
    }
    int dropped = 0;
    const std::regex said(R"(.* WARN (\d+) log lines dropped: too many at once)");
    for (const auto& line : lines_of(file)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, said)) << line;
        dropped += std::stoi(m[1].str());
    }
    EXPECT_EQ(dropped, 5);
}

TEST_F(LogWriter, AFolderThatCannotBeWrittenLosesLinesQuietly) {
    fs::create_directories(file.parent_path());
    fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(file.parent_path().c_str(), W_OK) == 0) {
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
    log_writer log(file);
    log.write(log_level::info, "nowhere to go");
    log.flush();
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(LogWriter, ThePageWritesThroughTheFacility) {
    auto writer = std::make_shared<log_writer>(file);
    log_facility facility(writer);
    queue_ui_thread ui;
    struct op_case {
        json args;
        std::optional<std::string> error;
    };
    const std::vector<op_case> cases = {
        {{{"level", "info"}, {"message", "sign-in: kassir"}}, std::nullopt},
        {{{"level", "warn"}, {"message", R"(sync: {"refreshToken":"rt-9"})"}}, std::nullopt},
        {{{"level", "debug"}, {"message", "x"}}, "invalid args `level` for operation `write`"},
        {{{"message", "x"}}, "invalid args `level` for operation `write`"},
        {{{"level", "info"}, {"message", 5}}, "invalid args `message` for operation `write`"},
        {json::array(), "invalid args `level` for operation `write`"},
    };
    for (const auto& c : cases) {
        const outcome r = call(facility, ui, "write", c.args);
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error) << c.args.dump();
        } else {
            EXPECT_TRUE(r.ok && r.value.is_null()) << c.args.dump();
        }
    }
    writer->flush();
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].ends_with(" INFO page: sign-in: kassir")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(R"( WARN page: sync: {"refreshToken":"[redacted]"})"))
        << lines[1];
}

}  // namespace
}  // namespace kassa
