#include "facilities/protect/protect_facility.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stop_token>
#include <thread>

#include "facilities/base64.hpp"
#include "facilities/protect/session_key.hpp"
#include "facilities/store/store_facility.hpp"
#include "facility_support.hpp"
#include "leftover_memory.hpp"

namespace kassa {
namespace {

using namespace kassa::testing;
namespace fs = std::filesystem;

class ProtectFacility : public ::testing::Test {
  protected:
    temp_dir tmp;
    queue_ui_thread ui;
    fs::path key_file = tmp.path() / "config" / "kg.zelvora.pos" / "session.key";

    std::unique_ptr<protect_facility> make(const fs::path& file) {
        return std::make_unique<protect_facility>(
            ui, protect_facility::options{.key_file = file, .use_keyring = false});
    }
    std::string seal(protect_facility& p, const json& value) {
        auto r = call(p, ui, "seal", {{"value", value}});
        EXPECT_TRUE(r.ok) << r.value.dump();
        return r.ok ? r.value.get<std::string>() : std::string{};
    }
    json open(protect_facility& p, const std::string& data) {
        auto r = call(p, ui, "open", {{"data", data}});
        EXPECT_TRUE(r.ok) << r.value.dump();
        return r.value;
    }
};

TEST_F(ProtectFacility, SealedValuesOpenToThemselves) {
    auto p = make(key_file);
    const std::vector<json> values = {json{{"accessToken", "at"},
                                           {"refreshToken", "rt"},
                                           {"pointName", "Точка №1"},
                                           {"companyLogoUrl", nullptr}},
                                      json("plain text"),
                                      json(150.5),
                                      json::array(),
                                      json::object(),
                                      json(true)};
    for (const auto& v : values) {
        const std::string sealed = seal(*p, v);
        EXPECT_TRUE(sealed.starts_with("v1:")) << sealed;
        EXPECT_EQ(open(*p, sealed), v);
    }
    // A fresh nonce each time: the same value never seals to the same text.
    EXPECT_NE(seal(*p, values[0]), seal(*p, values[0]));
}

TEST_F(ProtectFacility, ValuesThatCannotBeOpenedGiveNull) {
    auto p = make(key_file);
    const std::string sealed = seal(*p, json{{"accessToken", "secret"}});
    std::string flipped = sealed;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"one character changed", flipped},
        {"cut short", sealed.substr(0, sealed.size() - 8)},
        {"only the prefix", "v1:"},
        {"unknown version", "v2:" + sealed.substr(3)},
        {"no prefix", sealed.substr(3)},
        {"not base64", "v1:!!!not base64!!!"},
        {"plain JSON", "{\"accessToken\":\"secret\"}"},
        {"empty", ""},
    };
    for (const auto& [name, data] : cases) {
        EXPECT_EQ(open(*p, data), nullptr) << name;
    }
    EXPECT_FALSE(call(*p, ui, "open", {{"data", 5}}).ok);
}

TEST_F(ProtectFacility, AnotherUsersKeyCannotOpen) {
    auto mine = make(key_file);
    auto theirs = make(tmp.path() / "other-user" / "kg.zelvora.pos" / "session.key");
    const std::string sealed = seal(*mine, json{{"accessToken", "mine"}});
    EXPECT_EQ(open(*theirs, sealed), nullptr);

    // The same user in a later run reads it back: the key persisted.
    mine.reset();
    auto later = make(key_file);
    EXPECT_EQ(open(*later, sealed), (json{{"accessToken", "mine"}}));
}

TEST_F(ProtectFacility, KeyFileIsPrivateAndLivesInTheConfigFolder) {
    const fs::path config = tmp.path() / "xdg-config";
    const fs::path data = tmp.path() / "xdg-data";
    const scoped_env config_env("XDG_CONFIG_HOME", config.string());
    const scoped_env data_env("XDG_DATA_HOME", data.string());
    // A session bus address that leads nowhere: the keyring fails fast, the file takes over.
    const scoped_env bus("DBUS_SESSION_BUS_ADDRESS",
                         "unix:path=" + (tmp.path() / "no-bus").string());

    protect_facility p(ui);
    const std::string sealed = seal(p, json{{"accessToken", "x"}});
    const fs::path file = config / "kg.zelvora.pos" / "session.key";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(data / "kg.zelvora.pos" / "session.key"));
    EXPECT_EQ(open(p, sealed), (json{{"accessToken", "x"}}));
}

// Where the key came from on one start never signs the cashier out. The keyring here is a
// stand-in with the real one's contract (a key, or nothing when it does not answer in time): the
// machines that run the tests have no Secret Service.
TEST_F(ProtectFacility, ASessionOpensWhereverItsKeyCameFrom) {
    session_key keyring_key{};
    keyring_key.fill(7);
    enum class keyring { answers, slow, absent };
    const auto make_run = [&](keyring k) {
        return std::make_unique<protect_facility>(
            ui, protect_facility::options{
                    .key_file = key_file,
                    .use_keyring = true,
                    .keyring = [k, keyring_key](
                                   std::chrono::milliseconds limit,
                                   std::stop_token /*stop*/) -> std::optional<session_key> {
                        const bool answers =
                            k == keyring::answers ||
                            (k == keyring::slow && limit > std::chrono::seconds(5));
                        return answers ? std::optional(keyring_key) : std::nullopt;
                    }});
    };
    const json session{{"accessToken", "at"}, {"refreshToken", "rt"}};
    const struct {
        keyring sealed_by, opened_by;
        bool opens;
    } cases[] = {
        {keyring::answers, keyring::answers, true},
        {keyring::answers, keyring::slow, true},     // waits for the keyring's second answer
        {keyring::absent, keyring::answers, true},   // sealed with the file's key
        {keyring::slow, keyring::absent, true},      // the file's key, both times
        {keyring::answers, keyring::absent, false},  // the key is gone: null, not a hang
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.sealed_by)) + " -> " +
                     std::to_string(static_cast<int>(c.opened_by)));
        fs::remove(key_file);
        std::string sealed;
        {
            auto first = make_run(c.sealed_by);
            sealed = seal(*first, session);
            first->shutdown();
        }
        auto second = make_run(c.opened_by);
        EXPECT_EQ(open(*second, sealed), c.opens ? session : json(nullptr));
        // What this start seals opens on the next start with the same sources.
        const std::string again = seal(*second, session);
        second->shutdown();
        second.reset();
        auto third = make_run(c.opened_by);
        EXPECT_EQ(open(*third, again), session);
    }
}

// Closing the program never waits for the keyring: a lookup under way (here the long second
// one, for a value no key opens) is stopped, and shutdown returns at once.
TEST_F(ProtectFacility, ShutdownStopsAKeyringLookupUnderWay) {
    std::atomic<int> lookups{0};
    std::atomic<bool> stopped_lookup{false};
    protect_facility p(ui, protect_facility::options{
                               .key_file = key_file,
                               .use_keyring = true,
                               .keyring = [&](std::chrono::milliseconds limit,
                                              std::stop_token stop) -> std::optional<session_key> {
                                   // The first lookup misses at once; the retry hangs for its whole
                                   // limit unless stopped.
                                   if (lookups++ == 0) {
                                       return std::nullopt;
                                   }
                                   std::mutex m;
                                   std::condition_variable_any cv;
                                   std::unique_lock lock(m);
                                   stopped_lookup =
                                       cv.wait_for(lock, stop, limit, [] { return false; }) ||
                                       stop.stop_requested();
                                   return std::nullopt;
                               }});
    // Sealed with a key this run does not have: the open waits for the keyring's second answer.
    session_key other{};
    other.fill(9);
    std::string foreign;
    {
        temp_dir elsewhere;
        protect_facility q(ui, protect_facility::options{
                                   .key_file = elsewhere.path() / "session.key",
                                   .use_keyring = true,
                                   .keyring = [other](std::chrono::milliseconds, std::stop_token) {
                                       return std::optional(other);
                                   }});
        foreign = seal(q, json{{"accessToken", "x"}});
        q.shutdown();
    }
    std::optional<outcome> opened;
    p.invoke("open", {{"data", foreign}}, {}, [&](outcome o) { opened = std::move(o); });
    ASSERT_TRUE(ui.pump_until([&] { return lookups.load() == 2; }, std::chrono::seconds(10)));
    const auto started = std::chrono::steady_clock::now();
    p.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(stopped_lookup.load());
}

// The keys a run holds leave no copy in memory given back: the set is sized before keys go in
// (no growth frees a copy), and every set is wiped before it goes. Both ways a run comes to hold
// two keys: the keyring's and the file's found together, and the keyring's added to the file's
// when it answers only on the second, longer ask.
TEST_F(ProtectFacility, KeySetsLeaveNoCopyOfAKeyInFreedMemory) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    session_key keyring_key{};
    session_key file_key{};
    for (size_t i = 0; i < keyring_key.size(); ++i) {
        keyring_key[i] = static_cast<unsigned char>(0x80 + i);
        file_key[i] = static_cast<unsigned char>(0xC0 + i);
    }
    write_file(key_file, to_base64(file_key) + "\n");
    enum class keyring { answers, second_ask };
    const auto make_run = [&](keyring k) {
        return std::make_unique<protect_facility>(
            ui, protect_facility::options{
                    .key_file = key_file,
                    .use_keyring = true,
                    .keyring = [k, key = &keyring_key](
                                   std::chrono::milliseconds limit,
                                   std::stop_token /*stop*/) -> std::optional<session_key> {
                        if (k == keyring::answers || limit > std::chrono::seconds(5)) {
                            return *key;
                        }
                        return std::nullopt;
                    }});
    };
    const json session{{"accessToken", "at"}, {"refreshToken", "rt"}};
    freed_memory_log log;
    std::string sealed;
    {
        auto run = make_run(keyring::answers);
        sealed = seal(*run, session);
    }
    {
        // Sealed with the keyring's key, which this run gets on the second ask only.
        auto run = make_run(keyring::second_ask);
        EXPECT_EQ(open(*run, sealed), session);
    }
    log.stop();
    ASSERT_TRUE(log.complete());
    EXPECT_FALSE(log.holds(keyring_key)) << "the keyring's key";
    EXPECT_FALSE(log.holds(file_key)) << "the file's key";
    sodium_memzero(keyring_key.data(), keyring_key.size());
    sodium_memzero(file_key.data(), file_key.size());
}

// Getting the key from its file (made, read, or put in place of a damaged one) leaves no copy
// of it, raw or as the file's text, in memory given back or on the stack the call ran on.
TEST(SessionKeyFile, NoCopyOfTheKeyIsLeftBehind) {
    KASSA_SKIP_UNLESS_FREED_MEMORY_RECORDABLE();
    session_key stored{};
    for (size_t i = 0; i < stored.size(); ++i) {
        stored[i] = static_cast<unsigned char>(0x41 + 3 * i);
    }
    enum class state { missing, sound, damaged };
    const struct {
        const char* name;
        state file;
        bool make;  // file_session_key, else existing_file_session_key
    } cases[] = {
        {"made", state::missing, true},
        {"read", state::sound, true},
        {"replaced", state::damaged, true},
        {"read, never made", state::sound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const temp_dir tmp;
        const fs::path file = tmp.path() / "config" / "session.key";
        if (c.file == state::sound) {
            write_file(file, to_base64(stored) + "\n");
        } else if (c.file == state::damaged) {
            write_file(file, "not a key");
        }
        // The result is made in place, outside the stack looked at.
        alignas(session_key_result) unsigned char storage[sizeof(session_key_result)];
        session_key_result* result = nullptr;
        scratch_stack stack;
        freed_memory_log log;
        ASSERT_TRUE(stack.run([&] {
            result = c.make ? ::new (static_cast<void*>(storage))
                                  session_key_result(file_session_key(file))
                            : ::new (static_cast<void*>(storage))
                                  session_key_result{existing_file_session_key(file), {}};
        }));
        log.stop();
        ASSERT_TRUE(log.complete());
        ASSERT_TRUE(result->key.has_value()) << result->error;
        session_key& key = *result->key;
        std::string text = read_file(file);
        text.resize(text.find_last_not_of('\n') + 1);
        EXPECT_EQ(from_base64(text), std::string(key.begin(), key.end()));
        EXPECT_FALSE(log.holds(key)) << "the key, in freed memory";
        EXPECT_FALSE(log.holds(text)) << "the file's text, in freed memory";
        EXPECT_FALSE(stack.holds(key)) << "the key, on the stack";
        EXPECT_FALSE(stack.holds(text)) << "the file's text, on the stack";
        sodium_memzero(key.data(), key.size());
        sodium_memzero(text.data(), text.size());
        result->~session_key_result();
    }
}

TEST(SessionKeyFile, ConcurrentCreatorsAgreeOnOneKey) {
    for (int round = 0; round < 20; ++round) {
        temp_dir tmp;
        const fs::path file = tmp.path() / "cfg" / "session.key";
        std::vector<session_key_result> results(4);
        std::vector<std::thread> threads;
        for (auto& r : results) {
            threads.emplace_back([&r, &file] { r = file_session_key(file); });
        }
        for (auto& t : threads) {
            t.join();
        }
        for (const auto& r : results) {
            ASSERT_TRUE(r.key.has_value()) << r.error;
            EXPECT_EQ(*r.key, *results[0].key) << "round " << round;
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(file.parent_path())) {
            names.insert(e.path().filename().string());
        }
        EXPECT_EQ(names, std::set<std::string>{"session.key"});
    }
}

TEST(SessionKeyFile, DamagedFileIsReplaced) {
    temp_dir tmp;
    const fs::path file = tmp.path() / "session.key";
    write_file(file, "not a key");
    const auto first = file_session_key(file);
    ASSERT_TRUE(first.key.has_value()) << first.error;
    const auto again = file_session_key(file);
    ASSERT_TRUE(again.key.has_value());
    EXPECT_EQ(*again.key, *first.key);
}

TEST(SessionAtRest, NoTokenTextInAnyFileWritten) {
    temp_dir tmp;
    queue_ui_thread ui;
    const fs::path data_dir = tmp.path() / "data" / "kg.zelvora.pos";
    const fixed_app_handle app{data_dir};
    const std::string access = "ACCESS-4f1d9c-token-text";
    const std::string refresh = "REFRESH-77ab02-token-text";
    {
        store_facility store(app, ui);
        protect_facility protect(
            ui, {.key_file = tmp.path() / "config" / "session.key", .use_keyring = false});
        const json session = {{"accessToken", access},
                              {"refreshToken", refresh},
                              {"userId", "u-1"},
                              {"pointId", "pt-001"}};
        const auto sealed = call(protect, ui, "seal", {{"value", session}});
        ASSERT_TRUE(sealed.ok);
        const auto rid = call(store, ui, "load", {{"path", ".secure.dat"}}).value;
        ASSERT_TRUE(
            call(store, ui, "set", {{"rid", rid}, {"key", "auth.session"}, {"value", sealed.value}})
                .ok);
        ASSERT_TRUE(call(store, ui, "save", {{"rid", rid}}).ok);
        store.shutdown();
        protect.shutdown();

        // What was stored opens back to the session.
        const auto stored = read_file(data_dir / ".secure.dat");
        const json file_json = json::parse(stored);
        EXPECT_EQ(call(protect, ui, "open", {{"data", file_json["auth.session"]}}).value, session);
    }
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
        if (!e.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string text = read_file(e.path());
        EXPECT_EQ(text.find(access), std::string::npos) << e.path();
        EXPECT_EQ(text.find(refresh), std::string::npos) << e.path();
    }
    EXPECT_EQ(files, 2);  // the store file and the key file
}

}  // namespace
}  // namespace kassa
