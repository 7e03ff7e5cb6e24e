#include "facilities/protect/protect_facility.hpp"

#include <sodium.h>

#include <cstdlib>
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

bool session_bus_configured() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
    return bus != nullptr && *bus != '\0';
}

}  // namespace

struct protect_facility::core : std::enable_shared_from_this<core> {
    using key_user = std::function<void(const session_key*, const std::string& error)>;

    core(ui_thread& u, std::optional<std::filesystem::path> file, bool keyring)
        : ui(u), key_file(std::move(file)), use_keyring(keyring) {}

    ~core() {
        if (loader.joinable()) {
            loader.join();
        }
        if (key) {
            sodium_memzero(key->data(), key->size());
        }
    }
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    core(core&&) = delete;
    core& operator=(core&&) = delete;

    ui_thread& ui;
    std::optional<std::filesystem::path> key_file;
    bool use_keyring;
    std::optional<session_key> key;
    bool loading = false;
    bool stopped = false;
    std::vector<key_user> waiting;
    std::thread loader;

    // Runs `use` on the UI thread once the key is known (or known to be unavailable).
    void with_key(key_user use) {
        if (key) {
            use(&*key, {});
            return;
        }
        if (stopped && !loading) {
            use(nullptr, "the session key is not available: the program is closing");
            return;
        }
        waiting.push_back(std::move(use));
        if (loading) {
            return;
        }
        loading = true;
        if (loader.joinable()) {
            loader.join();  // an earlier, failed attempt
        }
        std::weak_ptr<core> weak = weak_from_this();
        loader = std::thread([weak, file = key_file, keyring = use_keyring, &u = ui] {
            session_key_result result;
            if (keyring) {
                result.key = keyring_session_key(keyring_timeout);
            }
            if (!result.key) {
                result = file ? file_session_key(*file)
                              : session_key_result{std::nullopt, "unknown path"};
            }
            u.post([weak, result = std::move(result)]() mutable {
                auto self = weak.lock();
                if (self) {
                    self->key_ready(std::move(result));
                } else if (result.key) {
                    sodium_memzero(result.key->data(), result.key->size());
                }
            });
        });
    }

    void key_ready(session_key_result result) {
        loading = false;
        key = result.key;
        if (result.key) {
            sodium_memzero(result.key->data(), result.key->size());
        }
        const std::string error =
            key ? std::string{} : "the session key is not available: " + result.error;
        for (auto& use : std::exchange(waiting, {})) {
            use(key ? &*key : nullptr, error);
        }
    }
};

protect_facility::protect_facility(ui_thread& ui) : protect_facility(ui, options{}) {}

protect_facility::protect_facility(ui_thread& ui, options opts) {
    if (!opts.key_file) {
        if (auto config = xdg_config_home()) {
            opts.key_file = *config / std::string(identity::identifier) / "session.key";
        }
    }
    const bool keyring = opts.use_keyring && session_bus_configured();
    core_ = std::make_shared<core>(ui, std::move(opts.key_file), keyring);
}

protect_facility::~protect_facility() = default;

bool protect_facility::invoke(std::string_view operation, const json& args,
                              const call_context& /*ctx*/, reply_fn reply) {
    if (operation == "seal") {
        const auto it = args.is_object() ? args.find("value") : args.end();
        json value = (args.is_object() && it != args.end()) ? *it : json(nullptr);
        core_->with_key([value = std::move(value), reply = std::move(reply)](
                            const session_key* key, const std::string& error) {
            if (key == nullptr) {
                reply(outcome::failure(error));
                return;
            }
            std::string plain = value.dump(-1, ' ', false, json::error_handler_t::replace);
            std::string sealed = seal_text(*key, plain);
            sodium_memzero(plain.data(), plain.size());
            reply(outcome::success(std::move(sealed)));
        });
        return true;
    }
    if (operation == "open") {
        const std::string* data = facility_args::string(args, "data");
        if (data == nullptr) {
            reply(outcome::failure(facility_args::invalid(operation, "data")));
            return true;
        }
        core_->with_key([data = *data, reply = std::move(reply)](const session_key* key,
                                                                 const std::string& error) {
            if (key == nullptr) {
                reply(outcome::failure(error));
                return;
            }
            auto value = open_text(*key, data);
            reply(outcome::success(value ? std::move(*value) : json(nullptr)));
        });
        return true;
    }
    return false;
}

void protect_facility::shutdown() noexcept {
    core_->stopped = true;
}

}  // namespace kassa
