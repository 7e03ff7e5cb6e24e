#include "facilities/store/store_facility.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/os_error.hpp"
#include "facilities/atomic_file.hpp"
#include "facilities/facility_args.hpp"
#include "facilities/task_runner.hpp"

namespace kassa {

std::string store_file_text(const json& entries) {
    return entries.dump(2, ' ', false, json::error_handler_t::replace);
}

json read_store_text(std::string_view text) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return json::object();
    }
    return parsed;
}

namespace {

// What the worker read from a store file: its entries, or the reason it could not be read.
struct file_read {
    json data = json::object();
    std::string error;  // empty when read (or missing)
};

// Only a missing file is an empty store. Any other failure (no permission, a folder in its place,
// an I/O error, no descriptor left) leaves the store unread: its file may hold the session and
// the device identity, and starting empty would write an empty store over them.
file_read parse_store_file(const std::filesystem::path& file) {
    std::string text;
    const std::error_code ec = read_file_text(file, text);
    if (ec == std::errc::no_such_file_or_directory) {
        return {};
    }
    if (ec) {
        return {json::object(), "store: cannot read " + file.string() + ": " + os_error_text(ec)};
    }
    return {read_store_text(text), {}};
}

// Store files hold the device identity and the sealed session: readable by the user only.
constexpr mode_t store_file_mode = 0600;

bool is_plain_store_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_reserved_name(std::string_view name) {
    // The database with its journal files, the cookie jar, the session key (kept elsewhere, but
    // never to be shadowed), the single-instance lock and socket and the diagnostics logs.
    return name == "pos.sqlite" || name.starts_with("pos.sqlite-") || name == ".cookies" ||
           name == "session.key" || name == ".kassa.lock" || name == ".kassa.sock" ||
           name.starts_with("kassa.log");
}

}  // namespace

struct store_facility::core : std::enable_shared_from_this<core> {
    struct store {
        std::uint64_t rid = 0;
        std::filesystem::path file;
        json data = json::object();
        bool loaded = false;
        std::vector<reply_fn> waiting;  // `load` calls answered when the first read finishes
        std::uint64_t generation = 0;   // bumped on each change and each save
        bool save_pending = false;
    };

    core(const app_handle& a, ui_thread& u, options o) : app(a), ui(u), opts(std::move(o)) {}

    const app_handle& app;
    ui_thread& ui;
    options opts;
    std::map<std::uint64_t, store> stores;                // by rid
    std::map<std::filesystem::path, std::uint64_t> rids;  // by resolved path
    // Files this run failed to read, with the reason: never loaded again nor written in this run.
    std::map<std::filesystem::path, std::string> unreadable;
    std::uint64_t next_rid = 1;
    bool shut_down = false;
    task_runner files;  // declared last: stopped first, before the state its tasks report to

    // The file of a store: one plain file name inside the data folder that is none of the
    // program's own files. nullopt with `error` set otherwise.
    std::optional<std::filesystem::path> resolve(const std::string& path,
                                                 std::string& error) const {
        if (!is_plain_store_name(path)) {
            error = "a store path must be a plain file name inside the data folder: " + path;
            return std::nullopt;
        }
        if (is_reserved_name(path)) {
            error = "a store path must not name one of the program's own files: " + path;
            return std::nullopt;
        }
        auto base = app.app_data_dir();
        if (!base) {
            error = "unknown path";
            return std::nullopt;
        }
        return *base / path;
    }

    void load(const json& args, reply_fn reply) {
        const std::string* path = facility_args::string(args, "path");
        if (path == nullptr) {
            reply(outcome::failure(facility_args::invalid("load", "path")));
            return;
        }
        std::string error;
        auto file = resolve(*path, error);
        if (!file) {
            reply(outcome::failure(error));
            return;
        }
        if (auto bad = unreadable.find(*file); bad != unreadable.end()) {
            reply(outcome::failure(bad->second));
            return;
        }
        if (auto it = rids.find(*file); it != rids.end()) {
            store& s = stores.at(it->second);
            if (s.loaded) {
                reply(outcome::success(s.rid));
            } else {
                s.waiting.push_back(std::move(reply));
            }
            return;
        }
        const std::uint64_t rid = next_rid++;
        store& s = stores[rid];
        s.rid = rid;
        s.file = *file;
        s.waiting.push_back(std::move(reply));
        rids.emplace(*file, rid);
        read_file(rid, [](store& st, const std::string& error) {
            const outcome result =
                error.empty() ? outcome::success(st.rid) : outcome::failure(error);
            st.loaded = error.empty();
            for (auto& r : std::exchange(st.waiting, {})) {
                r(result);
            }
        });
    }

    // Reads the store's file on the worker and hands the content to `done(store, error)` on the
    // UI thread. A read that fails keeps the entries as they were, drops the store's pending
    // save, and marks the file unreadable for the rest of the run; a store never loaded is
    // forgotten.
    template <typename Done>
    void read_file(std::uint64_t rid, Done done) {
        std::weak_ptr<core> weak = weak_from_this();
        files.post([weak, rid, file = stores.at(rid).file, done, &u = ui]() mutable {
            file_read got = parse_store_file(file);
            u.post([weak, rid, got = std::move(got), done]() mutable {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                auto it = self->stores.find(rid);
                if (it == self->stores.end()) {
                    return;
                }
                store& st = it->second;
                if (got.error.empty()) {
                    st.data = std::move(got.data);
                    done(st, got.error);
                    return;
                }
                self->unreadable.emplace(st.file, got.error);
                st.save_pending = false;
                ++st.generation;
                done(st, got.error);
                if (!st.loaded) {
                    self->rids.erase(st.file);
                    self->stores.erase(it);
                }
            });
        });
    }

    // Writes the store's current content on the worker; `reply` (if any) gets the result.
    void write_now(store& s, reply_fn reply) {
        ++s.generation;
        s.save_pending = false;
        if (auto bad = unreadable.find(s.file); bad != unreadable.end()) {
            if (reply) {
                reply(outcome::failure(bad->second + "; it is not written over in this run"));
            }
            return;
        }
        files.post([file = s.file, text = store_file_text(s.data), reply = std::move(reply),
                    &u = ui, report = opts.report_error]() mutable {
            const std::error_code ec = write_file_atomically(file, text, store_file_mode);
            if (ec && report) {
                report("store: cannot write " + file.string() + ": " + os_error_text(ec));
            }
            if (reply) {
                u.post([reply = std::move(reply), ec] {
                    reply(ec ? outcome::failure(os_error_text(ec)) : outcome::success());
                });
            }
        });
    }

    void changed(store& s) {
        const std::uint64_t gen = ++s.generation;
        s.save_pending = true;
        std::weak_ptr<core> weak = weak_from_this();
        files.post_at(task_runner::clock::now() + opts.save_delay,
                      [weak, rid = s.rid, gen, &u = ui] {
                          u.post([weak, rid, gen] {
                              auto self = weak.lock();
                              if (self) {
                                  self->save_due(rid, gen);
                              }
                          });
                      });
    }

    void save_due(std::uint64_t rid, std::uint64_t gen) {
        auto it = stores.find(rid);
        if (shut_down || it == stores.end() || it->second.generation != gen ||
            !it->second.save_pending) {
            return;
        }
        write_now(it->second, nullptr);
    }

    bool invoke(std::string_view op, const json& args, reply_fn& reply) {
        if (op == "load") {
            load(args, std::move(reply));
            return true;
        }
        if (op == "get_store") {
            const std::string* path = facility_args::string(args, "path");
            if (path == nullptr) {
                reply(outcome::failure(facility_args::invalid(op, "path")));
                return true;
            }
            std::string error;
            auto file = resolve(*path, error);
            if (!file) {
                reply(outcome::failure(error));
                return true;
            }
            auto it = rids.find(*file);
            if (it == rids.end() || !stores.at(it->second).loaded) {
                reply(outcome::success(nullptr));
            } else {
                reply(outcome::success(it->second));
            }
            return true;
        }
        static constexpr std::array<std::string_view, 12> with_rid = {
            "set",  "get",    "has",     "delete", "clear",  "reset",
            "keys", "values", "entries", "length", "reload", "save"};
        bool known = false;
        for (auto name : with_rid) {
            known = known || name == op;
        }
        if (!known) {
            return false;
        }
        const auto rid = facility_args::rid(args);
        if (!rid) {
            reply(outcome::failure(facility_args::invalid(op, "rid")));
            return true;
        }
        auto it = stores.find(*rid);
        if (it == stores.end() || !it->second.loaded) {
            reply(outcome::failure("invalid resource id " + std::to_string(*rid)));
            return true;
        }
        with_store(op, args, it->second, reply);
        return true;
    }

    void with_store(std::string_view op, const json& args, store& s, reply_fn& reply) {
        if (op == "keys" || op == "values" || op == "entries" || op == "length") {
            json out = json::array();
            for (const auto& [k, v] : s.data.items()) {
                if (op == "keys") {
                    out.push_back(k);
                } else if (op == "values") {
                    out.push_back(v);
                } else {
                    out.push_back(json::array({k, v}));
                }
            }
            reply(outcome::success(op == "length" ? json(s.data.size()) : std::move(out)));
            return;
        }
        if (op == "clear" || op == "reset") {
            if (!s.data.empty()) {
                s.data = json::object();
                changed(s);
            }
            reply(outcome::success());
            return;
        }
        if (op == "save") {
            write_now(s, std::move(reply));
            return;
        }
        if (op == "reload") {
            read_file(s.rid, [reply = std::move(reply)](store&, const std::string& error) {
                reply(error.empty() ? outcome::success() : outcome::failure(error));
            });
            return;
        }
        with_key(op, args, s, reply);
    }

    // The operations on one entry: get, has, delete, set.
    void with_key(std::string_view op, const json& args, store& s, reply_fn& reply) {
        const std::string* key = facility_args::string(args, "key");
        if (key == nullptr) {
            reply(outcome::failure(facility_args::invalid(op, "key")));
            return;
        }
        const auto found = s.data.find(*key);
        const bool exists = found != s.data.end();
        if (op == "get") {
            reply(outcome::success(json::array({exists ? *found : json(nullptr), exists})));
        } else if (op == "has") {
            reply(outcome::success(exists));
        } else if (op == "delete") {
            if (exists) {
                s.data.erase(found);
                changed(s);
            }
            reply(outcome::success(exists));
        } else {  // set
            const auto v = args.find("value");
            s.data[*key] = v == args.end() ? json(nullptr) : *v;
            changed(s);
            reply(outcome::success());
        }
    }

    void shutdown() noexcept {
        if (shut_down) {
            return;
        }
        shut_down = true;
        try {
            // A store that was never changed (or whose change is already written) is not
            // written again: its file may hold what this run could not read.
            for (auto& [rid, s] : stores) {
                if (s.loaded && s.save_pending) {
                    write_now(s, nullptr);
                }
            }
        } catch (...) {  // NOLINT(bugprone-empty-catch): saving at exit is best effort
        }
        files.drain_and_stop();
    }
};

store_facility::store_facility(const app_handle& app, ui_thread& ui)
    : store_facility(app, ui, options{}) {}

store_facility::store_facility(const app_handle& app, ui_thread& ui, options opts)
    : core_(std::make_shared<core>(app, ui, std::move(opts))) {}

store_facility::~store_facility() {
    core_->files.drain_and_stop();
}

bool store_facility::invoke(std::string_view operation, const json& args,
                            const call_context& /*ctx*/, reply_fn reply) {
    try {
        return core_->invoke(operation, args, reply);
    } catch (const std::exception& e) {
        if (reply) {
            reply(outcome::failure(e.what()));
        }
        return true;
    }
}

void store_facility::shutdown() noexcept {
    core_->shutdown();
}

}  // namespace kassa
