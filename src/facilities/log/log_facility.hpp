#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "facilities/facility.hpp"
#include "facilities/log/log_writer.hpp"

namespace kassa {

// The diagnostics log facility "log": the page writes its events into the host's kassa.log.
//   write {level: "info"|"warn"|"error", message: text} -> null
// The message is written as one line after "page: " (the host's own events carry no such
// mark); it is queued, never written on the UI thread.
class log_facility final : public facility {
  public:
    explicit log_facility(std::shared_ptr<log_writer> writer) : writer_(std::move(writer)) {}

    // Every operation this facility serves, by full name; the access policy grants from this.
    static constexpr std::array<std::string_view, 1> operations{"log|write"};

    [[nodiscard]] std::string_view name() const noexcept override { return "log"; }
    bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                reply_fn reply) override;

  private:
    std::shared_ptr<log_writer> writer_;
};

}  // namespace kassa
