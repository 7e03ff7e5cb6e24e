#include "facilities/http/http_facility.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/url_scope.hpp"
#include "facilities/base64.hpp"
#include "facilities/facility_args.hpp"
#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/proxy_env.hpp"
#include "facilities/http/request_rules.hpp"
#include "facilities/http/transfer.hpp"

namespace kassa {

namespace {

constexpr size_t body_piece = size_t{64} * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) {
            return;  // base64 needs no initialisation
        }
    });
}

json header_array(const header_list& headers) {
    json out = json::array();
    for (const auto& [name, value] : headers) {
        out.push_back(json::array({name, value}));
    }
    return out;
}

}  // namespace

struct http_facility::core : std::enable_shared_from_this<core> {
    struct request {
        std::uint64_t rid = 0;
        http_request req;
        proxy_choice proxy;
        std::atomic<bool> cancelled{false};
        bool sent = false;
        bool answered = false;
        std::string body;
        size_t body_offset = 0;
    };

    core(const app_handle& app, ui_thread& u, std::string origin, options o)
        : ui(u), own_origin(std::move(origin)), opts(o) {
        std::optional<std::filesystem::path> file;
        if (auto dir = app.app_local_data_dir()) {
            file = *dir / ".cookies";
        }
        jar = std::make_unique<cookie_jar>(std::move(file));
    }

    ui_thread& ui;
    std::string own_origin;
    options opts;
    std::unique_ptr<cookie_jar> jar;
    std::map<std::uint64_t, std::shared_ptr<request>> requests;  // UI thread only
    std::uint64_t next_rid = 1;
    bool stopped = false;

    std::mutex workers_mutex;
    std::condition_variable workers_done;
    std::map<std::uint64_t, std::shared_ptr<request>> running;  // guarded by workers_mutex

    void fetch(const json& args, const call_context& ctx, reply_fn& reply) {
        const std::string* url = facility_args::string(args, "url");
        if (url == nullptr) {
            reply(outcome::failure(facility_args::invalid("fetch", "url")));
            return;
        }
        if (ctx.scope == nullptr || !ctx.scope->allows(*url)) {
            reply(outcome::failure("url not allowed on the configured scope: " + *url));
            return;
        }
        const std::string* method = facility_args::string(args, "method");
        const std::string normalized =
            method == nullptr ? "GET" : http_rules::normalize_method(*method);
        if (!http_rules::is_token(normalized)) {
            reply(outcome::failure(facility_args::invalid("fetch", "method")));
            return;
        }
        auto r = std::make_shared<request>();
        r->req.method = normalized;
        r->req.url = *url;
        if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
            if (!h->is_array()) {
                reply(outcome::failure(facility_args::invalid("fetch", "headers")));
                return;
            }
            for (const auto& pair : *h) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                    !pair[1].is_string() || !http_rules::is_token(pair[0].get<std::string>()) ||
                    !http_rules::is_header_value(pair[1].get<std::string>())) {
                    reply(outcome::failure(facility_args::invalid("fetch", "headers")));
                    return;
                }
                r->req.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        }
        if (const auto b = args.find("body"); b != args.end() && !b->is_null()) {
            auto bytes =
                b->is_string() ? from_base64(b->get<std::string>(), " \t\r\n") : std::nullopt;
            if (!bytes) {
                reply(outcome::failure(facility_args::invalid("fetch", "body")));
                return;
            }
            // An empty body counts as none.
            if (!bytes->empty()) {
                r->req.body = std::move(*bytes);
            }
        }
        r->proxy = proxy_for_url(*url);
        r->rid = next_rid++;
        requests.emplace(r->rid, r);
        reply(outcome::success(r->rid));
    }

    std::shared_ptr<request> find(const json& args, std::string_view op, reply_fn& reply) {
        const auto rid = facility_args::rid(args);
        if (!rid) {
            reply(outcome::failure(facility_args::invalid(op, "rid")));
            return nullptr;
        }
        auto it = requests.find(*rid);
        if (it == requests.end()) {
            reply(outcome::failure("invalid resource id " + std::to_string(*rid)));
            return nullptr;
        }
        return it->second;
    }

    void send(const std::shared_ptr<request>& r, reply_fn reply) {
        if (r->sent || stopped) {
            reply(outcome::failure(stopped ? cancelled_text : "the request was already sent"));
            return;
        }
        r->sent = true;
        transfer_settings settings;
        settings.own_origin = own_origin;
        settings.proxy = r->proxy;
        settings.connect_timeout = opts.connect_timeout;
        settings.stall_timeout = opts.stall_timeout;
        settings.jar = jar.get();
        settings.cancelled = &r->cancelled;
        {
            const std::lock_guard lock(workers_mutex);
            running.emplace(r->rid, r);
        }
        std::thread([self = shared_from_this(), r, settings = std::move(settings),
                     reply = std::move(reply)]() mutable {
            transfer_result result = perform_transfer(r->req, settings);
            if (result.response && result.response->sets_cookies) {
                (void)self->jar->save();
            }
            std::weak_ptr<core> weak = self;
            self->ui.post(
                [weak, r, result = std::move(result), reply = std::move(reply)]() mutable {
                    auto owner = weak.lock();
                    if (!owner || r->cancelled.load() || !owner->requests.contains(r->rid)) {
                        reply(outcome::failure(cancelled_text));
                        return;
                    }
                    if (!result.response) {
                        owner->requests.erase(r->rid);
                        reply(outcome::failure(result.error));
                        return;
                    }
                    http_response& res = *result.response;
                    r->answered = true;
                    r->body = std::move(res.body);
                    json value = json::object();
                    value["status"] = res.status;
                    value["statusText"] = res.status_text;
                    value["url"] = res.url;
                    value["headers"] = header_array(res.headers);
                    reply(outcome::success(std::move(value)));
                });
            {
                const std::lock_guard lock(self->workers_mutex);
                self->running.erase(r->rid);
            }
            self->workers_done.notify_all();
        }).detach();
    }

    void read_body(const std::shared_ptr<request>& r, reply_fn& reply) {
        if (!r->answered) {
            reply(outcome::failure("the response has not arrived yet"));
            return;
        }
        const size_t n = std::min(body_piece, r->body.size() - r->body_offset);
        std::string piece = to_base64(std::string_view(r->body).substr(r->body_offset, n));
        r->body_offset += n;
        const bool done = r->body_offset >= r->body.size();
        if (done) {
            requests.erase(r->rid);
        }
        json value = json::object();
        value["data"] = std::move(piece);
        value["done"] = done;
        reply(outcome::success(std::move(value)));
    }

    void cancel(const std::shared_ptr<request>& r) {
        r->cancelled = true;
        requests.erase(r->rid);
    }

    void stop_all() noexcept {
        stopped = true;
        std::unique_lock lock(workers_mutex);
        for (auto& [rid, r] : running) {
            r->cancelled = true;
        }
        workers_done.wait(lock, [this] { return running.empty(); });
    }
};

http_facility::http_facility(const app_handle& app, ui_thread& ui, std::string own_origin)
    : http_facility(app, ui, std::move(own_origin), options{}) {}

http_facility::http_facility(const app_handle& app, ui_thread& ui, std::string own_origin,
                             options opts) {
    global_init();
    core_ = std::make_shared<core>(app, ui, std::move(own_origin), opts);
}

http_facility::~http_facility() {
    core_->stop_all();
}

bool http_facility::invoke(std::string_view operation, const json& args, const call_context& ctx,
                           reply_fn reply) {
    try {
        if (operation == "fetch") {
            core_->fetch(args, ctx, reply);
            return true;
        }
        if (operation == "fetch_send" || operation == "fetch_read_body" ||
            operation == "fetch_cancel" || operation == "fetch_cancel_body") {
            auto r = core_->find(args, operation, reply);
            if (!r) {
                return true;
            }
            if (operation == "fetch_send") {
                core_->send(r, std::move(reply));
            } else if (operation == "fetch_read_body") {
                core_->read_body(r, reply);
            } else {
                core_->cancel(r);
                reply(outcome::success());
            }
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        if (reply) {
            reply(outcome::failure(e.what()));
        }
        return true;
    }
}

void http_facility::shutdown() noexcept {
    core_->stop_all();
    (void)core_->jar->save();
}

}  // namespace kassa
