/*
 * Drives store_facility through its named operations and compares both the answers and the bytes
 * left on disk. A load turns a path into a rid, later operations name the store by that rid, and
 * answers arrive while the test pumps the UI queue. Changes reach the file by three routes: an
 * explicit save, a delayed save after a quiet period, and the shutdown. The tests pin down when
 * each route must write and when it must leave the file alone, above all when the file could not
 * be read.
 */
#include "facilities/store/store_facility.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "facility_support.hpp"

namespace kassa {
namespace {

using namespace kassa::testing;
namespace fs = std::filesystem;

// For one scope, the calling thread and the threads it starts lose the capabilities that let root
// read and write files whatever their permissions, so that a file without permissions fails as
// it would for the cashier's own account. The permitted set is kept: the scope's end restores.
class without_file_override {
  public:
    without_file_override() {
        // Pid 0 means the calling thread. Version 3 spreads the capability bits over two 32-bit
        // words, which is why saved_ is an array and each capability needs both an index and a
        // mask.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        if (::syscall(SYS_capget, &header, saved_.data()) != 0) {
            ADD_FAILURE() << "capget failed";
            return;
        }
        // The kernel consults the effective set on file access, so only those bits are cleared.
        // Both capabilities sit in word 0, with masks 2 and 4. Clearing a bit that is already
        // clear changes nothing, so the class also works for an ordinary user.
        auto lowered = saved_;
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        EXPECT_EQ(::syscall(SYS_capset, &header, lowered.data()), 0);
    }
    // Each object puts back the set it saved, so a copy or a moved-from object would restore it a
    // second time, at the wrong moment.
    without_file_override(const without_file_override&) = delete;
    without_file_override& operator=(const without_file_override&) = delete;
    without_file_override(without_file_override&&) = delete;
    without_file_override& operator=(without_file_override&&) = delete;
    // Capabilities belong to a thread, so the object must be destroyed on the thread that created
    // it.
    ~without_file_override() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        ::syscall(SYS_capset, &header, saved_.data());
    }

  private:
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
};

// Member order matters: data_dir is built from tmp, app from data_dir, and store from app and ui.
// Destruction runs the other way, so the store goes before the things it was built from and the
// folder goes last.
class StoreFacility : public ::testing::Test {
  protected:
    temp_dir tmp;
    fs::path data_dir = tmp.path() / "data" / "kg.zelvora.pos";  // not created: load must cope
    fixed_app_handle app{data_dir};
    queue_ui_thread ui;
    // Held by pointer so that a test can end the facility early with reset() and open another on
    // the same folder.
    std::unique_ptr<store_facility> store = std::make_unique<store_facility>(app, ui);

    // Hands back the outcome itself, so a test reads from top to bottom. Tests that need several
    // operations in flight call invoke directly and pump the queue themselves.
    outcome op(std::string_view name, const json& args) { return call(*store, ui, name, args); }

    // EXPECT_TRUE does not end the helper, so a failed load is recorded as a test failure and
    // gives 0. Tests that expect a load to fail use op or call instead, to see the outcome.
    std::uint64_t load(const std::string& path = ".secure.dat") {
        auto r = op("load", {{"path", path}});
        EXPECT_TRUE(r.ok) << r.value.dump();
        return r.ok ? r.value.get<std::uint64_t>() : 0;
    }
    fs::path file() const { return data_dir / ".secure.dat"; }
};

TEST(StoreFileText, MatchesTheFileFormatByteForByte) {
    struct format_case {
        const char* name;
        json entries;
        std::string text;
    };
    // The expected layout has two spaces per level, empty containers on one line and no final
    // newline. Keys stay in the order given, as i, f, w, big, q show. 150.0 keeps its fraction,
    // and 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through double
    // would change the text.
    const std::vector<format_case> cases = {
        {"empty store", json::object(), "{}"},
        {"flat", json{{"device.id", "dev-1"}, {"n", 1}},
         "{\n  \"device.id\": \"dev-1\",\n  \"n\": 1\n}"},
        {"nested with empty values",
         json{{"a", json{{"b", json::array({1, json::object(), json::array()})}, {"c", nullptr}}},
              {"e", json::object()},
              {"f", json::array()}},
         "{\n  \"a\": {\n    \"b\": [\n      1,\n      {},\n      []\n    ],\n    \"c\": null\n  },"
         "\n  \"e\": {},\n  \"f\": []\n}"},
        {"cyrillic as itself", json{{"point", "Точка №1 — ЦУМ"}},
         "{\n  \"point\": \"Точка №1 — ЦУМ\"\n}"},
        {"numbers and escapes",
         json{{"i", -42},
              {"f", 150.5},
              {"w", 150.0},
              {"big", 9007199254740993ULL},
              {"q", "a\"b\\\n"}},
         "{\n  \"i\": -42,\n  \"f\": 150.5,\n  \"w\": 150.0,\n  \"big\": 9007199254740993,\n"
         "  \"q\": \"a\\\"b\\\\\\n\"\n}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store_file_text(c.entries), c.text) << c.name;
    }
}

TEST_F(StoreFacility, SavedFileHasTheExactFormat) {
    const auto rid = load();
    // An explicit save writes even though nothing was changed, so an empty store becomes a file
    // holding just {}. The folder the fixture left out exists by then.
    EXPECT_TRUE(op("save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(file()), "{}");

    ASSERT_TRUE(op("set", {{"rid", rid},
                           {"key", "auth.session"},
                           {"value", json{{"pointName", "Точка 1/A"}, {"tags", json::array()}}}})
                    .ok);
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "device.id"}, {"value", "dev-x"}}).ok);
    ASSERT_TRUE(op("save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(file()),
              "{\n  \"auth.session\": {\n    \"pointName\": \"Точка 1/A\",\n    \"tags\": []\n"
              "  },\n  \"device.id\": \"dev-x\"\n}");
}

TEST_F(StoreFacility, OperationsOnOneStore) {
    const auto rid = load();
    // get answers a pair of value and existence. The second part is what tells a missing key,
    // [null, false], from a stored null, [null, true].
    EXPECT_EQ(op("get", {{"rid", rid}, {"key", "k"}}).value, json::array({nullptr, false}));
    EXPECT_EQ(op("set", {{"rid", rid}, {"key", "k"}, {"value", nullptr}}).value, nullptr);
    // A stored null exists.
    EXPECT_EQ(op("get", {{"rid", rid}, {"key", "k"}}).value, json::array({nullptr, true}));
    EXPECT_TRUE(op("set", {{"rid", rid}, {"key", "n"}, {"value", 5}}).ok);
    EXPECT_EQ(op("has", {{"rid", rid}, {"key", "n"}}).value, true);
    // keys, values and entries must agree on one order, so that the first key goes with the first
    // value.
    EXPECT_EQ(op("keys", {{"rid", rid}}).value, json::array({"k", "n"}));
    EXPECT_EQ(op("values", {{"rid", rid}}).value, json::array({nullptr, 5}));
    EXPECT_EQ(op("entries", {{"rid", rid}}).value,
              json::array({json::array({"k", nullptr}), json::array({"n", 5})}));
    EXPECT_EQ(op("length", {{"rid", rid}}).value, 2);
    EXPECT_EQ(op("delete", {{"rid", rid}, {"key", "k"}}).value, true);
    // delete answers whether it removed something, so the same call gives true and then false.
    EXPECT_EQ(op("delete", {{"rid", rid}, {"key", "k"}}).value, false);
    EXPECT_EQ(op("has", {{"rid", rid}, {"key", "k"}}).value, false);
    EXPECT_TRUE(op("clear", {{"rid", rid}}).ok);
    EXPECT_EQ(op("length", {{"rid", rid}}).value, 0);
}

TEST_F(StoreFacility, LoadResolvesPathsAndGivesOneRidPerPath) {
    const auto rid = load(".secure.dat");
    EXPECT_EQ(load(".secure.dat"), rid);
    EXPECT_EQ(op("get_store", {{"path", ".secure.dat"}}).value, rid);
    // get_store only looks up: a path that no load has opened answers null and stays unopened.
    EXPECT_EQ(op("get_store", {{"path", "other.dat"}}).value, nullptr);

    const auto other = load("other.dat");
    EXPECT_NE(other, rid);
    ASSERT_TRUE(op("set", {{"rid", other}, {"key", "x"}, {"value", 1}}).ok);
    ASSERT_TRUE(op("save", {{"rid", other}}).ok);
    EXPECT_EQ(read_file(data_dir / "other.dat"), "{\n  \"x\": 1\n}");

    // Two loads of one new path before the first answers share the opening.
    std::vector<outcome> answers;
    // Both loads are sent before the queue is pumped. Two rids here would mean two separate sets
    // of entries being saved to the same file.
    for (int i = 0; i < 2; ++i) {
        store->invoke("load", {{"path", "twice.dat"}}, {},
                      [&answers](outcome o) { answers.push_back(std::move(o)); });
    }
    ASSERT_TRUE(ui.pump_until([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0].value, answers[1].value);
}

// A store is one plain file inside the data folder and none of the program's own files: loading
// the database as a store and saving "{}" over it at exit would lose the sales queue.
TEST_F(StoreFacility, PathsOutsideTheFolderOrOfOwnFilesAreRefused) {
    fs::create_directories(data_dir);
    write_file(data_dir / "pos.sqlite", "SQLite format 3");
    const std::string elsewhere = (tmp.path() / "elsewhere.json").string();
    // The refused path is appended to the reason, so the empty path gives a message that ends with
    // the colon and a space. "./.secure.dat" names a file in the folder but is refused as well:
    // with plain names only, a file has one spelling, and the rule of one rid per path can go by
    // the name.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {elsewhere, "a store path must be a plain file name inside the data folder: "},
        {"../escape.json", "a store path must be a plain file name inside the data folder: "},
        {"./.secure.dat", "a store path must be a plain file name inside the data folder: "},
        {"sub/x.json", "a store path must be a plain file name inside the data folder: "},
        {"..", "a store path must be a plain file name inside the data folder: "},
        {"", "a store path must be a plain file name inside the data folder: "},
        {"pos.sqlite", "a store path must not name one of the program's own files: "},
        {"pos.sqlite-wal", "a store path must not name one of the program's own files: "},
        {"pos.sqlite-shm", "a store path must not name one of the program's own files: "},
        {".cookies", "a store path must not name one of the program's own files: "},
        {"session.key", "a store path must not name one of the program's own files: "},
        {"kassa.log.1", "a store path must not name one of the program's own files: "},
    };
    for (const auto& c : cases) {
        // get_store opens nothing, yet it must refuse the same paths with the same words as load.
        for (const char* operation : {"load", "get_store"}) {
            const auto r = op(operation, {{"path", c.path}});
            EXPECT_FALSE(r.ok) << operation << " " << c.path;
            EXPECT_EQ(r.error(), c.why + c.path) << operation;
        }
    }
    // A refused path must not leave an open store behind; if it did, the exit-time save could
    // still write to it.
    store->shutdown();
    EXPECT_EQ(read_file(data_dir / "pos.sqlite"), "SQLite format 3");
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(StoreFacility, AStoreNeverChangedIsNeverWritten) {
    fs::create_directories(data_dir);
    // Not an object: read as an empty store, and left as it is.
    write_file(file(), "[\"kept\"]");
    const auto rid = load();
    EXPECT_EQ(op("length", {{"rid", rid}}).value, 0);
    // This file does not exist: loading it and reading a key from it must not create it.
    const auto unchanged = load("untouched.dat");
    EXPECT_EQ(op("get", {{"rid", unchanged}, {"key", "k"}}).value, json::array({nullptr, false}));
    // Shutdown is the last point at which an unwanted write could happen. It must pass over both
    // stores, since neither has a change.
    store->shutdown();
    EXPECT_EQ(read_file(file()), "[\"kept\"]");
    EXPECT_FALSE(fs::exists(data_dir / "untouched.dat"));
}

TEST_F(StoreFacility, FailuresReadAsTexts) {
    // Without a data folder the name cannot be turned into a path, so the load fails instead of
    // starting an empty store.
    fixed_app_handle nowhere{std::nullopt};
    store_facility lost(nowhere, ui);
    EXPECT_EQ(call(lost, ui, "load", {{"path", ".secure.dat"}}).error(), "unknown path");

    const auto unknown = op("get", {{"rid", 999}, {"key", "k"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error(), "invalid resource id 999");
    // The inner load supplies a valid rid, so the missing key is the only thing left that can fail
    // the set.
    EXPECT_FALSE(op("set", {{"rid", load()}}).ok);  // no key
    EXPECT_FALSE(op("load", json::object()).ok);
}

TEST_F(StoreFacility, UnreadableContentStartsEmptyAndIsReplacedOnSave) {
    // The optional tells an absent file from an empty one: nullopt writes nothing, while "" leaves
    // a file of zero bytes. The binary text is given its length, 3, because it begins with a NUL,
    // which would otherwise end it at once.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"broken", "{\"device.id\": \"dev-"},
        {"array", "[1, 2]"},
        {"string", "\"text\""},
        {"binary", std::string("\x00\xff\x10", 3)},
    };
    int n = 0;
    for (const auto& [name, content] : cases) {
        // Each case needs a name of its own: a path that was loaded before would answer with the
        // store already open.
        const std::string path = "case" + std::to_string(n++) + ".dat";
        if (content) {
            write_file(data_dir / path, *content);
        }
        const auto rid = load(path);
        EXPECT_EQ(op("length", {{"rid", rid}}).value, 0) << name;
        ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "device.id"}, {"value", "dev-new"}}).ok);
        ASSERT_TRUE(op("save", {{"rid", rid}}).ok) << name;
        EXPECT_EQ(read_file(data_dir / path), "{\n  \"device.id\": \"dev-new\"\n}") << name;
    }
}

// Only a missing file is an empty store: a file that is there but cannot be read may hold the
// session and the device identity, so its load fails with the reason and nothing is written over
// it in this run, not by `save`, not by a pending save, not at exit.
TEST_F(StoreFacility, AFileThatCannotBeReadFailsItsLoadAndIsNeverWrittenOver) {
    const std::string kept = "{\"device.id\":\"dev-1\"}";
    struct unreadable_case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* reason;
    };
    // Each case pairs a way to spoil the file with the system error it must produce. The plain
    // file is removed first in the folder case, because a folder cannot be created over it.
    const std::vector<unreadable_case> cases = {
        {"a folder in its place",
         [](const fs::path& f) {
             fs::remove(f);
             // The entry inside serves as a marker: finding it at the end shows that the folder
             // was not replaced.
             fs::create_directories(f / "inside");
         },
         "Is a directory (os error 21)"},
        {"no read permission", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
         "Permission denied (os error 13)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(n++) + ".dat";
        const fs::path path = data_dir / name;
        // path is spoiled before its first load, other only after a good one, so one facility
        // meets the failure both ways.
        const fs::path other = data_dir / ("other-" + name);
        write_file(path, kept);
        write_file(other, kept);
        c.spoil(path);
        {
            // Declared before f for two reasons: threads that f starts inherit the lowered set,
            // and f is destroyed before the capabilities come back.
            const without_file_override as_a_user;
            store_facility f(app, ui, {.save_delay = 10ms, .report_error = {}});
            const std::string error =
                "store: cannot read " + path.string() + ": " + std::string(c.reason);
            // The first load of the file fails, and so does every later one in this run.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const auto r = call(f, ui, "load", {{"path", name}});
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error(), error);
            }
            // A store read once and then spoiled: its reload fails and keeps the entries; a
            // change, an explicit save and the exit-time save leave the file alone.
            const auto rid = call(f, ui, "load", {{"path", "other-" + name}}).value;
            c.spoil(other);
            EXPECT_EQ(call(f, ui, "reload", {{"rid", rid}}).error(),
                      "store: cannot read " + other.string() + ": " + std::string(c.reason));
            // A failed reload must not empty the store: the entry from the first load is still
            // there.
            EXPECT_EQ(call(f, ui, "get", {{"rid", rid}, {"key", "device.id"}}).value,
                      json::array({"dev-1", true}));
            ASSERT_TRUE(call(f, ui, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}}).ok);
            // The save delay is 10 ms in this facility, so the pending save falls due well within
            // these 100 ms.
            ui.pump_for(100ms);
            ASSERT_TRUE(call(f, ui, "set", {{"rid", rid}, {"key", "k"}, {"value", 2}}).ok);
            EXPECT_FALSE(call(f, ui, "save", {{"rid", rid}}).ok);
            // Each route gets a fresh change before it: 1 for the delayed save, 2 for the explicit
            // one, 3 for the shutdown. Without it a route could pass merely because it had nothing
            // to write.
            ASSERT_TRUE(call(f, ui, "set", {{"rid", rid}, {"key", "k"}, {"value", 3}}).ok);
            f.shutdown();
        }
        for (const auto& file : {path, other}) {
            if (fs::is_directory(file)) {
                EXPECT_TRUE(fs::exists(file / "inside"));
            } else {
                // A file put in its place would carry other permissions, so finding none left
                // shows it is still the spoiled one. Read permission is then given back, or an
                // ordinary user could not compare the content.
                EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::none);
                fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
                EXPECT_EQ(read_file(file), kept);
            }
        }
    }
}

TEST_F(StoreFacility, ReadsAnyObjectAndReloadsFromDisk) {
    // The uneven spacing is deliberate input: a load takes any JSON object, not just the layout
    // that save writes.
    write_file(file(), "{\"auth.session\":{\"accessToken\":\"a\"},   \"device.id\":\"dev-1\"}");
    const auto rid = load();
    EXPECT_EQ(op("get", {{"rid", rid}, {"key", "device.id"}}).value, json::array({"dev-1", true}));
    write_file(file(), "{\"device.id\":\"dev-2\"}");
    ASSERT_TRUE(op("reload", {{"rid", rid}}).ok);
    // A reload replaces the entries and does not merge them: auth.session is no longer in the
    // file, so it must be gone here.
    EXPECT_EQ(op("keys", {{"rid", rid}}).value, json::array({"device.id"}));
    EXPECT_EQ(op("get", {{"rid", rid}, {"key", "device.id"}}).value, json::array({"dev-2", true}));
}

TEST_F(StoreFacility, ChangesAreSavedAfterAQuietPeriod) {
    const auto rid = load();
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
    ui.pump_for(50ms);
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "b"}, {"value", 2}}).ok);
    const auto second = std::chrono::steady_clock::now();
    ui.pump_for(70ms);  // past the first change's 100 ms, inside the second's
    // With the first change at 0 ms and the second at about 50, this point is near 120 ms: one
    // wait on its own would be over, the restarted one runs to about 150. On a slow machine the
    // pumps can overrun and the file may rightly exist, so its absence is checked only inside the
    // second wait.
    if (std::chrono::steady_clock::now() - second < 100ms) {
        EXPECT_FALSE(fs::exists(file())) << "the second change must restart the wait";
    }
    EXPECT_GE(std::chrono::steady_clock::now() - first, 100ms);
    // Returns as soon as the file appears; the 5000 ms are only an upper limit for slow machines.
    // The content can be read at once because a save puts the file in place whole.
    ASSERT_TRUE(ui.pump_until([&] { return fs::exists(file()); }, 5000ms));
    EXPECT_EQ(read_file(file()), "{\n  \"a\": 1,\n  \"b\": 2\n}");

    // A delete that removes nothing and a clear of an empty store are no changes.
    fs::remove(file());
    ASSERT_TRUE(op("delete", {{"rid", rid}, {"key", "missing"}}).ok);
    // Three times the 100 ms delay, so a save started by the delete above would have shown by now.
    ui.pump_for(300ms);
    EXPECT_FALSE(fs::exists(file()));
    // Removing a key that exists is a change, so the whole file comes back with the remaining
    // entry.
    ASSERT_TRUE(op("delete", {{"rid", rid}, {"key", "a"}}).ok);
    ASSERT_TRUE(ui.pump_until([&] { return fs::exists(file()); }, 5000ms));
    EXPECT_EQ(read_file(file()), "{\n  \"b\": 2\n}");
}

TEST_F(StoreFacility, ExplicitSaveWritesAtOnceAndCancelsThePendingSave) {
    const auto rid = load();
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
    ASSERT_TRUE(op("save", {{"rid", rid}}).ok);
    EXPECT_EQ(read_file(file()), "{\n  \"a\": 1\n}");
    // Nothing further is written once the pending save would have been due.
    write_file(file(), "marker");
    // Four times the save delay. The marker makes a late write visible even if the entries in it
    // are the same as before.
    ui.pump_for(400ms);
    EXPECT_EQ(read_file(file()), "marker");
}

TEST_F(StoreFacility, OverlappingSavesLandInOrder) {
    const auto rid = load();
    int answered = 0;
    for (int i = 0; i < 50; ++i) {
        // Fifty pairs of set and save are sent without waiting for answers. The last one carries
        // 49, so an earlier save landing late would leave a smaller number in the file.
        store->invoke("set", {{"rid", rid}, {"key", "n"}, {"value", i}}, {}, [](outcome) {});
        store->invoke("save", {{"rid", rid}}, {}, [&answered](outcome o) {
            EXPECT_TRUE(o.ok);
            ++answered;
        });
    }
    ASSERT_TRUE(ui.pump_until([&] { return answered == 50; }));
    EXPECT_EQ(read_file(file()), "{\n  \"n\": 49\n}");
}

TEST_F(StoreFacility, ShutdownSavesEveryOpenStore) {
    const auto rid = load();
    const auto other = load("other.dat");
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "a"}, {"value", "Касса"}}).ok);
    ASSERT_TRUE(op("set", {{"rid", other}, {"key", "b"}, {"value", true}}).ok);
    // The files are read straight after this call, with no pumping in between, so shutdown must
    // have finished its writes by the time it returns.
    store->shutdown();
    EXPECT_EQ(read_file(file()), "{\n  \"a\": \"Касса\"\n}");
    EXPECT_EQ(read_file(data_dir / "other.dat"), "{\n  \"b\": true\n}");
    // The first facility is gone before the next one opens the folder, so the next can get the
    // values only from the file.
    store.reset();

    // The next run reads what was saved.
    store_facility next(app, ui);
    const auto again = call(next, ui, "load", {{"path", ".secure.dat"}}).value;
    EXPECT_EQ(call(next, ui, "get", {{"rid", again}, {"key", "a"}}).value,
              json::array({"Касса", true}));
}

TEST_F(StoreFacility, SaveReplacesTheFileAtomically) {
    const auto rid = load();
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}).ok);
    ASSERT_TRUE(op("save", {{"rid", rid}}).ok);
    const std::string old_text = read_file(file());
    // The file is readable and writable by its owner alone, and a save that replaces it must set
    // this each time.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A write that fails half-way (the file size limit cuts it off) leaves the old file whole
    // and no temporary file behind.
    ASSERT_TRUE(op("set", {{"rid", rid}, {"key", "big"}, {"value", std::string(4096, 'x')}}).ok);
    // A write past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with error 27 instead, and the save can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Only the soft limit is lowered; the hard one stays, so the process may raise the soft limit
    // again. The value alone takes 4096 bytes, so a limit of 1024 cuts the write off part of the
    // way.
    rlimit small = old_limit;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit covers the whole process, whichever thread does the writing. It is lifted right
    // after the save, before the checks, because it would apply to other files the test process
    // writes too.
    const auto failed = op("save", {{"rid", rid}});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error(), "File too large (os error 27)");
    EXPECT_EQ(read_file(file()), old_text);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data_dir)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{".secure.dat"});

    // The failed save left the big entry in the store, so the same save without the limit writes
    // it.
    ASSERT_TRUE(op("save", {{"rid", rid}}).ok);
    EXPECT_NE(read_file(file()).find(std::string(4096, 'x')), std::string::npos);
}

}  // namespace
}  // namespace kassa
