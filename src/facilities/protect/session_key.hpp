#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace kassa {

// The secret key that seals the session at rest (crypto_secretbox, 256 bits).
using session_key = std::array<unsigned char, 32>;

struct session_key_result {
    std::optional<session_key> key;
    std::string error;  // why there is no key; empty when there is one
};

// Reads the key kept in `file`, or makes one and stores it there: the folder is created with mode
// 0700, the file is created exclusively with mode 0600 and appears complete or not at all, so two
// processes starting together end up with the same key. A damaged file is replaced.
session_key_result file_session_key(const std::filesystem::path& file);

// The key kept in `file` when there is a sound one; never creates or replaces it.
std::optional<session_key> existing_file_session_key(const std::filesystem::path& file);

// What a keyring lookup found, beside the key: `no_default_collection` when the keyring answered
// but has no default collection to keep a new key in (one never set up, as on a machine without
// a desktop login). None is ever created: that would have the keyring ask for a new password.
enum class keyring_state { ordinary, no_default_collection };

// Looks the key up in the user's Secret Service keyring, or makes one and stores it there, in
// the default collection when there is one.
// nullopt when no Secret Service answers within `timeout` (or the call fails); the caller then
// falls back to the key file. Never starts a session bus of its own: the caller checks that
// DBUS_SESSION_BUS_ADDRESS is set before calling.
// A key item that exists but stays locked (its unlock prompt dismissed), or holds no readable
// key, is no answer: nullopt, and no key is ever made or stored while any item exists. `stop`
// ends the lookup at once.
// `state`, when given, tells why there is no key where it matters to the caller.
std::optional<session_key> keyring_session_key(std::chrono::milliseconds timeout,
                                               const std::stop_token& stop = {},
                                               keyring_state* state = nullptr);

}  // namespace kassa
