#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/ui_thread.hpp"
#include "facilities/facility.hpp"

namespace kassa {

// The data-protection facility "protect": seals JSON values (the signed-in session) so that
// only the same user account can read them back.
//   seal {value} -> "v1:" + base64(nonce || secretbox(json text))
//   open {data}  -> the value, or null when it cannot be opened (damaged, sealed by someone else)
// The 256-bit key lives in the user's Secret Service keyring; where none answers, or it has no
// default collection, in a file readable only by the user under
// $XDG_CONFIG_HOME/kg.zelvora.pos/session.key. The keys are
// fetched once, on a worker thread: the keyring's (when it answers within 5 s) seals, and `open`
// tries it and the file's, so that where the key came from on one start never signs the cashier
// out. A value no key opens, on a start where the keyring did not answer in time, waits for one
// more keyring lookup (up to 60 s, off the UI thread) before it reads as null. A lookup under way
// is cancelled when the program closes: closing never waits for the keyring.
class protect_facility final : public facility {
  public:
    // Asks the keyring within a time limit; gives up at once when the stop token is triggered
    // (the program is closing).
    using keyring_fn = std::function<std::optional<std::array<unsigned char, 32>>(
        std::chrono::milliseconds, std::stop_token)>;

    struct options {
        // Where the fallback key file lives; default: xdg_config_home()/<identifier>/session.key,
        // resolved when the facility is constructed.
        std::optional<std::filesystem::path> key_file;
        // Whether to ask the Secret Service at all (also requires DBUS_SESSION_BUS_ADDRESS).
        bool use_keyring = true;
        // How the keyring is asked for the key within a time limit; empty: the user's Secret
        // Service (keyring_session_key).
        keyring_fn keyring;
        // Told once a run, in words for the diagnostics log, when the user's Secret Service
        // answers but has no default collection, so the key file keeps the key (the keyring is
        // never asked to create one: that would ask the cashier for a new keyring password).
        std::function<void(const std::string&)> report;
    };

    explicit protect_facility(ui_thread& ui);
    protect_facility(ui_thread& ui, options opts);
    ~protect_facility() override;

    protect_facility(const protect_facility&) = delete;
    protect_facility& operator=(const protect_facility&) = delete;
    protect_facility(protect_facility&&) = delete;
    protect_facility& operator=(protect_facility&&) = delete;

    // Every operation this facility serves, by full name; the access policy grants from this.
    static constexpr std::array<std::string_view, 2> operations{"protect|seal", "protect|open"};

    [[nodiscard]] std::string_view name() const noexcept override { return "protect"; }
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override;
    // Stops a keyring lookup under way (the long retry included) without waiting for it.
    void cancel() noexcept override;
    // cancel(), then waits for the lookup's thread, which then ends at once.
    void shutdown() noexcept override;

  private:
    void seal(const json& args, reply_fn reply);
    void open(std::string_view operation, const json& args, reply_fn reply);

    struct core;
    std::shared_ptr<core> core_;
};

}  // namespace kassa
