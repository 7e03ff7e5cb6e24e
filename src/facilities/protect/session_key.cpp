#include "facilities/protect/session_key.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/handle.hpp"
#include "core/identity.hpp"
#include "core/os_error.hpp"
#include "facilities/atomic_file.hpp"
#include "facilities/base64.hpp"

namespace kassa {

namespace {

constexpr const char* keyring_schema_name = "kg.zelvora.pos.session-key";

std::string encode_key(const session_key& key) {
    return to_base64(key);
}

std::optional<session_key> decode_key(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    // Decoded straight into the object returned (one return, of one named object): no copy of
    // the key is left in this frame.
    std::optional<session_key> key(std::in_place);
    size_t len = 0;
    if (sodium_base642bin(key->data(), key->size(), text.data(), text.size(), nullptr, &len,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != key->size()) {
        sodium_memzero(key->data(), key->size());
        key.reset();
    }
    return key;
}

// The key in an open key file, or nullopt; the file's text is wiped once read. One return, of
// one named object, as in decode_key.
std::optional<session_key> read_key(int fd) {
    std::string text(256, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::optional<session_key> key = decode_key(text);
    sodium_memzero(text.data(), text.size());
    return key;
}

// Wipes a key held in a local when the scope ends, whichever way it ends.
class wiped_on_exit {
  public:
    explicit wiped_on_exit(session_key& key) noexcept : key_(&key) {}
    explicit wiped_on_exit(std::optional<session_key>& key) noexcept : maybe_(&key) {}
    wiped_on_exit(const wiped_on_exit&) = delete;
    wiped_on_exit& operator=(const wiped_on_exit&) = delete;
    wiped_on_exit(wiped_on_exit&&) = delete;
    wiped_on_exit& operator=(wiped_on_exit&&) = delete;
    ~wiped_on_exit() {
        if (key_ != nullptr) {
            sodium_memzero(key_->data(), key_->size());
        }
        if (maybe_ != nullptr && *maybe_) {
            sodium_memzero((*maybe_)->data(), (*maybe_)->size());
        }
    }

  private:
    session_key* key_ = nullptr;
    std::optional<session_key>* maybe_ = nullptr;
};

session_key new_key() {
    session_key key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

class unique_fd {
  public:
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&&) = delete;
    unique_fd& operator=(unique_fd&&) = delete;
    ~unique_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// Writes `text` to a new exclusive temporary file (mode 0600) beside `file` and returns its path.
std::optional<std::filesystem::path> write_temp(const std::filesystem::path& file,
                                                const std::string& text, std::string& error) {
    std::string tmpl =
        (file.parent_path() / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    const unique_fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        error = os_error_text({errno, std::generic_category()});
        return std::nullopt;
    }
    const bool ok =
        ::fchmod(fd.get(), 0600) == 0 &&
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd.get()) == 0;
    if (!ok) {
        error = os_error_text({errno, std::generic_category()});
        ::unlink(tmpl.c_str());
        return std::nullopt;
    }
    return std::filesystem::path(tmpl);
}

void sync_dir(const std::filesystem::path& dir) {
    const unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

std::error_code make_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        std::error_code ec;
        if (std::filesystem::is_directory(partial, ec)) {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return {errno, std::generic_category()};
        }
    }
    return {};
}

}  // namespace

std::optional<session_key> existing_file_session_key(const std::filesystem::path& file) {
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    const unique_fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return read_key(fd.get());
}

session_key_result file_session_key(const std::filesystem::path& file) {
    if (sodium_init() < 0) {
        return {std::nullopt, "the cryptography library cannot start"};
    }
    if (auto ec = make_private_dirs(file.parent_path())) {
        return {std::nullopt, os_error_text(ec)};
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        const unique_fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0) {
            auto key = read_key(fd.get());
            const wiped_on_exit wipe_key(key);
            if (key) {
                return {key, {}};
            }
            // Damaged: nothing sealed with it can be opened anyway; put a fresh key in its place.
            session_key fresh = new_key();
            const wiped_on_exit wipe_fresh(fresh);
            std::string encoded = encode_key(fresh);
            std::string error;
            auto tmp = write_temp(file, encoded, error);
            sodium_memzero(encoded.data(), encoded.size());
            if (!tmp) {
                return {std::nullopt, error};
            }
            if (::rename(tmp->c_str(), file.c_str()) != 0) {
                error = os_error_text({errno, std::generic_category()});
                ::unlink(tmp->c_str());
                return {std::nullopt, error};
            }
            sync_dir(file.parent_path());
            return {fresh, {}};
        }
        if (errno != ENOENT) {
            return {std::nullopt, os_error_text({errno, std::generic_category()})};
        }
        session_key fresh = new_key();
        const wiped_on_exit wipe_fresh(fresh);
        std::string encoded = encode_key(fresh);
        std::string error;
        auto tmp = write_temp(file, encoded, error);
        sodium_memzero(encoded.data(), encoded.size());
        if (!tmp) {
            return {std::nullopt, error};
        }
        // link() publishes the complete file, or fails when another process got there first.
        const int rc = ::link(tmp->c_str(), file.c_str());
        const int link_errno = errno;
        ::unlink(tmp->c_str());
        if (rc == 0) {
            sync_dir(file.parent_path());
            return {fresh, {}};
        }
        if (link_errno != EEXIST) {
            return {std::nullopt, os_error_text({link_errno, std::generic_category()})};
        }
        // Someone else created it: read theirs.
    }
    return {std::nullopt, "the session key file keeps changing"};
}

namespace {

// Cancels `cancellable` when `timeout` passes before disarm() is called.
class watchdog {
  public:
    watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : thread_([this, cancellable, timeout] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;
    watchdog(watchdog&&) = delete;
    watchdog& operator=(watchdog&&) = delete;
    ~watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

namespace {

// What the keyring holds for this program, as one search sees it.
struct keyring_view {
    bool answered = false;  // the search completed
    bool any_item = false;  // an item exists, locked or not, readable or not
    bool locked = false;    // one of them stayed locked (the unlock prompt was dismissed)
    std::optional<session_key> key;

    keyring_view() = default;
    keyring_view(const keyring_view&) = delete;
    keyring_view& operator=(const keyring_view&) = delete;
    keyring_view(keyring_view&&) = delete;
    keyring_view& operator=(keyring_view&&) = delete;
    ~keyring_view() {
        if (key) {
            sodium_memzero(key->data(), key->size());
        }
    }
};

// Every item of ours, the locked ones too (after an unlock attempt, which may show a prompt).
void search_keyring(const SecretSchema* schema, GCancellable* cancellable, const std::string& app,
                    keyring_view& view) {
    const handle<GHashTable, g_hash_table_unref> attributes(
        secret_attributes_build(schema, "app", app.c_str(), nullptr));
    GError* raw_error = nullptr;
    GList* items = secret_service_search_sync(
        nullptr, schema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        cancellable, &raw_error);
    const handle<GError, g_error_free> error(raw_error);
    if (error) {
        return;
    }
    view.answered = true;
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        view.any_item = true;
        if (secret_item_get_locked(item) != FALSE) {
            view.locked = true;
            continue;
        }
        const handle<SecretValue, secret_value_unref> value(secret_item_get_secret(item));
        if (!value || view.key) {
            continue;
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        view.key = decode_key(std::string_view(text, length));
    }
    g_list_free_full(items, g_object_unref);
}

// The object path of the collection the "default" alias names; empty when the alias names none
// (a keyring that was never set up); nullopt when the keyring does not answer.
std::optional<std::string> default_collection(GCancellable* cancellable) {
    GError* raw_error = nullptr;
    const handle<SecretService, g_object_unref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw_error));
    if (!service) {
        g_clear_error(&raw_error);
        return std::nullopt;
    }
    const handle<SecretCollection, g_object_unref> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw_error));
    const handle<GError, g_error_free> error(raw_error);
    if (error) {
        return std::nullopt;
    }
    if (!collection) {
        return std::string();
    }
    return std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())));
}

}  // namespace

std::optional<session_key> keyring_session_key(std::chrono::milliseconds timeout,
                                               const std::stop_token& stop, keyring_state* state) {
    if (state != nullptr) {
        *state = keyring_state::ordinary;
    }
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    const handle<SecretSchema, secret_schema_unref> schema(secret_schema_new(
        keyring_schema_name, SECRET_SCHEMA_NONE, "app", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
    const handle<GCancellable, g_object_unref> cancellable(g_cancellable_new());
    const std::string app(identity::identifier);
    const watchdog guard(cancellable.get(), timeout);
    const std::stop_callback on_stop(stop, [c = cancellable.get()] { g_cancellable_cancel(c); });

    {
        keyring_view found;
        search_keyring(schema.get(), cancellable.get(), app, found);
        if (found.key) {
            return found.key;
        }
        // No answer, or an item that is there but locked ("no answer yet": the retry asks again),
        // or there but unreadable: a new key would be stored beside or over the one that sealed
        // the session, which could then never be opened again.
        if (!found.answered || found.any_item) {
            return std::nullopt;
        }
    }
    // Stored in the default collection only where there is one: asked to store under the alias
    // with none behind it, the keyring makes a new collection, and asks for its password over
    // the desk. The alias is read without creating anything.
    const std::optional<std::string> collection = default_collection(cancellable.get());
    if (!collection) {
        return std::nullopt;
    }
    if (collection->empty()) {
        if (state != nullptr) {
            *state = keyring_state::no_default_collection;
        }
        return std::nullopt;
    }
    session_key fresh = new_key();
    std::string encoded = encode_key(fresh);
    sodium_memzero(fresh.data(), fresh.size());
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema.get(), collection->c_str(), "Zelvora Касса session key", encoded.c_str(),
        cancellable.get(), &raw_error, "app", app.c_str(), nullptr);
    sodium_memzero(encoded.data(), encoded.size());
    const handle<GError, g_error_free> error(raw_error);
    if (stored == FALSE || error) {
        return std::nullopt;
    }
    // Read back what the keyring holds now, in case another process stored a key at the same time.
    keyring_view again;
    search_keyring(schema.get(), cancellable.get(), app, again);
    return again.key;
}

}  // namespace kassa
