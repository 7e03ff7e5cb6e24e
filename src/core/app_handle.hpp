#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kassa {

// What commands and facilities may ask of the running application: its data folders.
// Resolving a folder never creates it.
class app_handle {
  public:
    app_handle() = default;
    app_handle(const app_handle&) = default;
    app_handle& operator=(const app_handle&) = default;
    app_handle(app_handle&&) = default;
    app_handle& operator=(app_handle&&) = default;
    virtual ~app_handle() = default;

    // The roaming application-data folder joined with the identifier (pos.sqlite, .secure.dat).
    // nullopt when it cannot be determined ("unknown path").
    [[nodiscard]] virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    // The local (non-roaming) application-data folder joined with the identifier (.cookies).
    [[nodiscard]] virtual std::optional<std::filesystem::path> app_local_data_dir() const = 0;
};

// The handle of the real program on this platform. On Linux both folders are $XDG_DATA_HOME
// (or $HOME/.local/share) joined with the identifier; each is read from the environment when asked.
class platform_app_handle final : public app_handle {
  public:
    explicit platform_app_handle(std::string identifier) : identifier_(std::move(identifier)) {}
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override;
    [[nodiscard]] std::optional<std::filesystem::path> app_local_data_dir() const override;

  private:
    std::string identifier_;
};

// A handle with fixed folders, for tests and tools.
class fixed_app_handle final : public app_handle {
  public:
    explicit fixed_app_handle(std::optional<std::filesystem::path> data_dir,
                              std::optional<std::filesystem::path> local_data_dir = std::nullopt)
        : data_dir_(std::move(data_dir)),
          local_data_dir_(local_data_dir ? std::move(local_data_dir) : data_dir_) {}
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override {
        return data_dir_;
    }
    [[nodiscard]] std::optional<std::filesystem::path> app_local_data_dir() const override {
        return local_data_dir_;
    }

  private:
    std::optional<std::filesystem::path> data_dir_;
    std::optional<std::filesystem::path> local_data_dir_;
};

// $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share; nullopt when
// neither can be determined.
std::optional<std::filesystem::path> xdg_data_home();
// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config; nullopt otherwise.
std::optional<std::filesystem::path> xdg_config_home();

}  // namespace kassa
