/*
 * Turns what the builder gathered into an application, creates its facilities and then the bridge
 * over them, and passes invocations to that bridge. The bridge holds plain pointers to the
 * facilities and callbacks that capture the application, so it may not be used after either is
 * gone. Until start() has made the bridge, an invocation is answered with a failure.
 */
#include "shell/shell.hpp"

namespace kassa {

std::unique_ptr<application> app_builder::build(shell_config config) && {
    std::unique_ptr<application> app(new application());
    app->config_ = std::move(config);
    app->handle_ = std::move(handle_);
    app->factories_ = std::move(factories_);
    app->dispatcher_ = std::move(dispatcher_);
    app->reads_text_ = std::move(reads_text_);
    app->text_dispatcher_ = std::move(text_dispatcher_);
    app->access_check_ = std::move(access_check_);
    return app;
}

application::~application() {
    // Runs before the members are destroyed, so the facilities still exist when they are shut
    // down.
    stop();
}

void application::start(ui_thread& ui) {
    std::vector<facility*> routed;
    for (const facility_factory& make : factories_) {
        facilities_.push_back(make(*handle_, ui));
        // The pointer stays good when facilities_ grows: only the unique_ptrs move.
        routed.push_back(facilities_.back().get());
    }
    command_fn commands = [this](std::string_view name,
                                 const json& args) -> std::optional<outcome> {
        if (!dispatcher_) {
            return std::nullopt;
        }
        return dispatcher_(name, args, *handle_);
    };
    command_text_fn text_commands = [this](std::string_view name,
                                           std::string_view args_text) -> std::optional<outcome> {
        if (!text_dispatcher_) {
            return std::nullopt;
        }
        return text_dispatcher_(name, args_text, *handle_);
    };
    bridge_ = std::make_unique<bridge>(std::move(routed), access_check_, std::move(commands),
                                       std::move(text_commands));
}

bool application::reads_text(std::string_view name) const {
    // A name is claimed for text only when a text dispatcher is there to run it.
    return reads_text_ && text_dispatcher_ && reads_text_(name);
}

void application::invoke(const invocation& call, const call_context& ctx,
                         reply_fn reply) const noexcept {
    if (!call.args_text) {
        invoke(call.name, call.args, ctx, std::move(reply));
        return;
    }
    if (!bridge_) {
        try {
            reply(outcome::failure("bridge not available"));
        } catch (...) {
            // nothing to answer with
        }
        return;
    }
    bridge_->handle_text(call.name, *call.args_text, std::move(reply));
}

void application::invoke(std::string_view name, const json& args, const call_context& ctx,
                         reply_fn reply) const noexcept {
    if (!bridge_) {
        // An exception leaving this noexcept function would end the program.
        try {
            reply(outcome::failure("bridge not available"));
        } catch (...) {
            // nothing to answer with
        }
        return;
    }
    bridge_->handle(name, args, ctx, std::move(reply));
}

void application::stop() noexcept {
    if (stopped_) {
        return;
    }
    // Set before the loops, so that a nested call returns at once.
    stopped_ = true;
    // All are cancelled before the first shutdown, so no facility shuts down while another has not
    // yet been told to cancel.
    for (auto& f : facilities_) {
        f->cancel();
    }
    for (auto& f : facilities_) {
        f->shutdown();
    }
}

bool url_has_origin(std::string_view url, std::string_view origin) noexcept {
    if (origin.empty() || url.size() < origin.size() || url.substr(0, origin.size()) != origin) {
        return false;
    }
    if (url.size() == origin.size()) {
        return true;
    }
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace kassa
