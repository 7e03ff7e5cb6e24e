#include "facilities/protect/protect_facility.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/identity.hpp"
#include "facilities/base64.hpp"
#include "facilities/facility_args.hpp"
#include "facilities/protect/session_key.hpp"

namespace kassa {

namespace {

constexpr std::string_view sealed_prefix = "v1:";
constexpr std::chrono::milliseconds keyring_timeout{5000};
constexpr std::chrono::milliseconds keyring_retry_timeout{60000};

std::string seal_text(const session_key& key, const std::string& plain) {
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.data());
    return std::string(sealed_prefix) + to_base64(box);
}

std::optional<json> open_text(const session_key& key, std::string_view data) {
    if (!data.starts_with(sealed_prefix)) {
        return std::nullopt;
    }
    data.remove_prefix(sealed_prefix.size());
    if (data.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string> box = from_base64(data);
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const size_t cipher_len = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher,
                                   cipher_len, nonce, key.data()) != 0) {
        return std::nullopt;
    }
    json value = json::parse(plain, nullptr, false);
    sodium_memzero(plain.data(), plain.size());
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

constexpr const char* not_available = "the session key is not available: ";

constexpr const char* no_default_collection_note =
    "the keyring has no default collection: the session key is kept in the key file";

bool session_bus_configured() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
    return bus != nullptr && *bus != '\0';
}

}  // namespace

// The keys a run knows. The first seals; `open` tries each. The keyring's key comes first when
// the keyring answered; the key file's key is there whenever the file holds one, so that a value
// sealed on a run where the keyring did not answer still opens when it does, and the other way
// round.
// A set wipes its keys before their memory goes: when it ends, and when another set is assigned
// over it.
struct session_key_set {
    std::vector<session_key> keys;
    bool keyring_missed = false;  // the keyring was asked and did not answer in time
    std::string error;            // why there is no key at all

    session_key_set() = default;
    session_key_set(const session_key_set&) = default;
    session_key_set(session_key_set&&) noexcept = default;
    session_key_set& operator=(const session_key_set&) = delete;
    session_key_set& operator=(session_key_set&& other) noexcept {
        if (this != &other) {
            wipe();
            keys = std::move(other.keys);
            keyring_missed = other.keyring_missed;
            error = std::move(other.error);
        }
        return *this;
    }
    ~session_key_set() { wipe(); }

    void wipe() noexcept {
        for (auto& k : keys) {
            sodium_memzero(k.data(), k.size());
        }
        keys.clear();
    }
};

namespace {

std::optional<json> open_with_any(const session_key_set& ks, std::string_view data) {
    for (const session_key& key : ks.keys) {
        if (auto value = open_text(key, data)) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

struct protect_facility::core : std::enable_shared_from_this<core> {
    using keys_user = std::function<void(const session_key_set&)>;

    core(ui_thread& u, std::optional<std::filesystem::path> file, bool keyring, keyring_fn lookup)
        : ui(u), key_file(std::move(file)), use_keyring(keyring), keyring(std::move(lookup)) {}

    ~core() { join_loader(); }
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    core(core&&) = delete;
    core& operator=(core&&) = delete;

    ui_thread& ui;
    std::optional<std::filesystem::path> key_file;
    bool use_keyring;
    keyring_fn keyring;
    session_key_set keys;
    bool loaded = false;
    bool loading = false;
    bool retried = false;  // the keyring was asked a second time, with the long limit
    bool stopped = false;
    std::vector<keys_user> waiting;
    std::stop_source stop_lookups;  // triggered when the program closes
    std::thread loader;

    void join_loader() noexcept {
        if (loader.joinable()) {
            loader.join();
        }
    }

    // Runs `load` on the loader thread and hands its key set to `done` on the UI thread.
    template <typename Load, typename Done>
    void on_loader(Load load, Done done) {
        join_loader();  // an earlier attempt, finished
        loading = true;
        std::weak_ptr<core> weak = weak_from_this();
        loader = std::thread([weak, load = std::move(load), done = std::move(done), &u = ui] {
            session_key_set result = load();
            u.post([weak, result = std::move(result), done]() mutable {
                auto self = weak.lock();
                if (self) {
                    self->loading = false;
                    done(*self, std::move(result));
                }
            });
        });
    }

    // Runs `use` on the UI thread once the keys are known (or known to be unavailable).
    void with_keys(keys_user use) {
        if (loaded && !loading) {
            use(keys);
            return;
        }
        if (stopped && !loading) {
            session_key_set none;
            none.error = "the program is closing";
            use(none);
            return;
        }
        waiting.push_back(std::move(use));
        if (loading) {
            return;
        }
        on_loader(
            [file = key_file, ask = use_keyring, lookup = keyring,
             stop = stop_lookups.get_token()] {
                session_key_set found;
                // Room for both keys before the first goes in: no growth frees an unwiped copy.
                found.keys.reserve(2);
                std::optional<session_key> from_keyring;
                if (ask) {
                    from_keyring = lookup(keyring_timeout, stop);
                    found.keyring_missed = !from_keyring;
                }
                if (from_keyring) {
                    found.keys.push_back(*from_keyring);
                    sodium_memzero(from_keyring->data(), from_keyring->size());
                    if (file) {
                        if (auto k = existing_file_session_key(*file)) {
                            found.keys.push_back(*k);
                            sodium_memzero(k->data(), k->size());
                        }
                    }
                    return found;
                }
                session_key_result made = file ? file_session_key(*file)
                                               : session_key_result{std::nullopt, "unknown path"};
                if (made.key) {
                    found.keys.push_back(*made.key);
                    sodium_memzero(made.key->data(), made.key->size());
                } else {
                    found.error = made.error;
                }
                return found;
            },
            [](core& self, session_key_set result) {
                self.keys = std::move(result);
                self.loaded = !self.keys.keys.empty();
                self.release_waiting();
            });
    }

    // A value that none of the keys opens, on a run where the keyring did not answer in time,
    // may be sealed with the keyring's key: ask the keyring once more, with the long limit (a
    // locked keyring being unlocked, a slow one), before the value counts as unreadable.
    void retry_keyring(keys_user use) {
        waiting.push_back(std::move(use));
        if (loading) {
            return;
        }
        retried = true;
        on_loader(
            [lookup = keyring, stop = stop_lookups.get_token()] {
                session_key_set found;
                if (auto k = lookup(keyring_retry_timeout, stop)) {
                    found.keys.reserve(1);
                    found.keys.push_back(*k);
                    sodium_memzero(k->data(), k->size());
                }
                return found;
            },
            [](core& self, session_key_set result) {
                if (!result.keys.empty()) {
                    // The keyring answers now: its key seals from here on. The set is built anew
                    // at its final size, and takes the old one's place.
                    session_key_set merged;
                    merged.keys.reserve(self.keys.keys.size() + 1);
                    merged.keys.push_back(result.keys.front());
                    merged.keys.insert(merged.keys.end(), self.keys.keys.begin(),
                                       self.keys.keys.end());
                    self.keys = std::move(merged);
                    self.loaded = true;
                }
                self.release_waiting();
            });
    }

    void release_waiting() {
        for (auto& use : std::exchange(waiting, {})) {
            use(keys);
        }
    }

    [[nodiscard]] bool may_retry_keyring() const noexcept {
        return keys.keyring_missed && !retried && !stopped;
    }
};

protect_facility::protect_facility(ui_thread& ui) : protect_facility(ui, options{}) {}

protect_facility::protect_facility(ui_thread& ui, options opts) {
    if (!opts.key_file) {
        if (auto config = xdg_config_home()) {
            opts.key_file = *config / std::string(identity::identifier) / "session.key";
        }
    }
    const bool keyring = opts.use_keyring && (opts.keyring || session_bus_configured());
    keyring_fn lookup =
        opts.keyring
            ? std::move(opts.keyring)
            : keyring_fn(
                  [report = std::move(opts.report), told = std::make_shared<std::once_flag>()](
                      std::chrono::milliseconds limit, const std::stop_token& stop) {
                      keyring_state state = keyring_state::ordinary;
                      auto key = keyring_session_key(limit, stop, &state);
                      if (state == keyring_state::no_default_collection && report) {
                          std::call_once(*told, report, no_default_collection_note);
                      }
                      return key;
                  });
    core_ = std::make_shared<core>(ui, std::move(opts.key_file), keyring, std::move(lookup));
}

protect_facility::~protect_facility() = default;

bool protect_facility::invoke(std::string_view operation, const json& args,
                              const call_context& /*ctx*/, reply_fn reply) {
    if (operation == "seal") {
        seal(args, std::move(reply));
        return true;
    }
    if (operation == "open") {
        open(operation, args, std::move(reply));
        return true;
    }
    return false;
}

void protect_facility::seal(const json& args, reply_fn reply) {
    const auto it = args.is_object() ? args.find("value") : args.end();
    json value = (args.is_object() && it != args.end()) ? *it : json(nullptr);
    core_->with_keys(
        [value = std::move(value), reply = std::move(reply)](const session_key_set& ks) {
            if (ks.keys.empty()) {
                reply(outcome::failure(not_available + ks.error));
                return;
            }
            std::string plain = value.dump(-1, ' ', false, json::error_handler_t::replace);
            std::string sealed = seal_text(ks.keys.front(), plain);
            sodium_memzero(plain.data(), plain.size());
            reply(outcome::success(std::move(sealed)));
        });
}

void protect_facility::open(std::string_view operation, const json& args, reply_fn reply) {
    const std::string* data = facility_args::string(args, "data");
    if (data == nullptr) {
        reply(outcome::failure(facility_args::invalid(operation, "data")));
        return;
    }
    std::weak_ptr<core> weak = core_;
    core_->with_keys(
        [weak, data = *data, reply = std::move(reply)](const session_key_set& ks) mutable {
            if (ks.keys.empty()) {
                reply(outcome::failure(not_available + ks.error));
                return;
            }
            if (auto value = open_with_any(ks, data)) {
                reply(outcome::success(std::move(*value)));
                return;
            }
            auto self = weak.lock();
            if (!self || !self->may_retry_keyring()) {
                reply(outcome::success(nullptr));
                return;
            }
            self->retry_keyring(
                [data = std::move(data), reply = std::move(reply)](const session_key_set& again) {
                    auto value = open_with_any(again, data);
                    reply(outcome::success(value ? std::move(*value) : json(nullptr)));
                });
        });
}

void protect_facility::cancel() noexcept {
    core_->stopped = true;
    core_->stop_lookups.request_stop();
}

void protect_facility::shutdown() noexcept {
    cancel();
    // The key loader posts to the UI thread, which ends with the shell: wait for it here, while
    // the UI thread still exists. Its keyring lookup is cancelled, so it ends at once.
    core_->join_loader();
}

}  // namespace kassa
