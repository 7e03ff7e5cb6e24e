#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"

namespace kassa {

class url_scope;

// Who is calling a facility operation, as the bridge established it, and the scopes of the
// grants that allowed the call (for http|fetch: the URL scope).
struct call_context {
    std::string window_label;
    std::string origin;
    const url_scope* scope = nullptr;  // nullptr: no scoped grant applies
};

// Answers one facility invocation. Must be called exactly once, on the UI thread.
using reply_fn = std::function<void(outcome)>;

// A facility reached from the page as "<name>|<operation>". The bridge checks the access policy
// before invoke(); invoke() runs on the UI thread, must not block on I/O or the network, and hands
// slow work to worker threads that answer through ui_thread::post().
class facility {
  public:
    facility() = default;
    facility(const facility&) = delete;
    facility& operator=(const facility&) = delete;
    facility(facility&&) = delete;
    facility& operator=(facility&&) = delete;
    virtual ~facility() = default;

    [[nodiscard]] virtual std::string_view name() const noexcept = 0;

    // Returns false when the operation is unknown to this facility (nothing is replied then).
    virtual bool invoke(std::string_view operation, const json& args, const call_context& ctx,
                        reply_fn reply) = 0;

    // Called first when the application exits, on the UI thread, for every facility before any
    // shutdown(): stops what runs on workers (transfers, keyring lookups) without waiting for it,
    // so that the shutdowns that follow never wait on the network or the keyring.
    virtual void cancel() noexcept {}

    // Called once when the application exits, on the UI thread, after every cancel() (store:
    // save all; http: join the workers, write the cookies).
    virtual void shutdown() noexcept {}
};

}  // namespace kassa
