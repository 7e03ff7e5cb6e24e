/*
 * Keeps the page's requests in a table by number and carries each from a checked fetch, through a
 * queue served by a fixed set of worker threads, to an answer whose body is read in pieces or kept
 * whole. The table and the answer fields belong to the UI thread, while the queue and the set of
 * running transfers are shared with the workers under one mutex. A worker blocks in the transfer,
 * then posts the result back, and the posted step checks that the request is still wanted before
 * filling it in. Stopping marks every queued or running request cancelled, wakes the workers and
 * joins them.
 */
#include "facilities/http/http_facility.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/handle.hpp"
#include "core/url_scope.hpp"
#include "facilities/base64.hpp"
#include "facilities/facility_args.hpp"
#include "facilities/http/connection_pool.hpp"
#include "facilities/http/cookie_jar.hpp"
#include "facilities/http/proxy_env.hpp"
#include "facilities/http/request_rules.hpp"
#include "facilities/http/transfer.hpp"

namespace kassa {

namespace {

// Counted in body bytes before encoding: a full piece of 65,536 bytes becomes about 87,000
// characters of base64.
constexpr size_t body_piece = size_t{64} * 1024;
// Transfers run on this many workers; later requests wait in order for a free one.
constexpr size_t transfer_workers = 4;
// An answer whose body the page has not finished reading is dropped this long after it arrived
// (looked at whenever a new request is made), so that an abandoned body does not stay in memory.
constexpr std::chrono::seconds unread_body_lifetime{120};

// The libraries' set-up is process-wide, so several facilities, even on different threads, share
// one run of it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) {
            return;  // base64 needs no initialisation
        }
    });
}

// The catalogue: a GET whose path ends in "/products". It gets the longer deadline.
bool is_catalogue_request(const http_request& req) {
    if (req.method != "GET") {
        return false;
    }
    // A URL that cannot be parsed is simply not the catalogue and gets the ordinary deadline.
    const handle<CURLU, curl_url_cleanup> u(curl_url());
    char* path = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, req.url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) {
        return false;
    }
    const bool catalogue = std::string_view(path).ends_with("/products");
    curl_free(path);
    return catalogue;
}

// Pairs rather than an object, so that the order of the headers and repeated names such as
// set-cookie survive.
json header_array(const header_list& headers) {
    json out = json::array();
    for (const auto& [name, value] : headers) {
        out.push_back(json::array({name, value}));
    }
    return out;
}

}  // namespace

struct http_facility::core : std::enable_shared_from_this<core> {
    // Shared between the table, the job and the posted answer: a cancel can take a request out of
    // the table while a worker is still using it.
    struct request {
        std::uint64_t rid = 0;
        http_request req;
        url_scope scope;  // of the grant that allowed the fetch; redirects stay inside it
        proxy_choice proxy;
        // Set on the UI thread or by cancel_all, and polled by the running transfer on its worker.
        std::atomic<bool> cancelled{false};
        bool sent = false;
        bool answered = false;
        std::chrono::steady_clock::time_point answered_at;
        std::string body;
        // Bytes of `body` already handed to the page; it never passes body.size().
        size_t body_offset = 0;

        // Neither copied nor moved: a job's settings point at `cancelled` and `scope` inside this
        // object, so its address has to stay put.
        request() = default;
        request(const request&) = delete;
        request& operator=(const request&) = delete;
        request(request&&) = delete;
        request& operator=(request&&) = delete;
        // The request body may be the sign-in (login and password): wiped when the request goes.
        ~request() {
            if (req.body) {
                std::string& body = *req.body;
                sodium_memzero(body.data(), body.size());
            }
        }
    };

    // One transfer waiting for a worker: the request, its settings and where its answer goes.
    struct job {
        // Also keeps alive the fields that `settings` points into, for as long as the transfer
        // runs.
        std::shared_ptr<request> r;
        transfer_settings settings;
        reply_fn reply;
    };

    core(const app_handle& app, ui_thread& u, std::string origin, options o)
        : ui(u), own_origin(std::move(origin)), opts(o) {
        std::optional<std::filesystem::path> file;
        // Without a data directory `file` stays empty and the cookies live in memory only.
        if (auto dir = app.app_local_data_dir()) {
            file = *dir / ".cookies";
        }
        jar = std::make_unique<cookie_jar>(std::move(file));
    }
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    core(core&&) = delete;
    core& operator=(core&&) = delete;
    ~core() { stop_all(); }

    // Started once the core is owned by a shared_ptr (the workers hold a weak one to post with).
    void start_workers() {
        workers.reserve(transfer_workers);
        for (size_t i = 0; i < transfer_workers; ++i) {
            // The bare `this` is sound because the destructor joins every worker before any member
            // goes.
            workers.emplace_back([this] { work(); });
        }
    }

    ui_thread& ui;
    std::string own_origin;
    options opts;
    std::unique_ptr<cookie_jar> jar;
    // After the jar: its handles use the jar's share, so they go first. Used by the workers only,
    // all joined before it goes.
    connection_pool pool;
    std::map<std::uint64_t, std::shared_ptr<request>> requests;  // UI thread only
    // Counts up and is never reused, so a late call with an old number finds nothing instead of
    // another request.
    std::uint64_t next_rid = 1;
    // Looked at by send, where the workers look at workers_stopping; cancel_all sets both and
    // nothing clears them.
    bool stopped = false;

    std::mutex workers_mutex;
    std::condition_variable work_ready;
    std::deque<job> queue;                                      // guarded by workers_mutex
    std::map<std::uint64_t, std::shared_ptr<request>> running;  // guarded by workers_mutex
    bool workers_stopping = false;                              // guarded by workers_mutex
    std::vector<std::thread> workers;

    // Checks everything and stores the request without sending it. Each failure replies and
    // returns before the table is touched, so a refused fetch leaves no entry behind.
    void fetch(const json& args, const call_context& ctx, reply_fn& reply) {
        const std::string* url = facility_args::string(args, "url");
        if (url == nullptr) {
            reply(outcome::failure(facility_args::invalid("fetch", "url")));
            return;
        }
        // A caller without a scope is refused like one whose scope does not cover the URL.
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
        // Copied, because redirects are checked against it later on a worker, when this call and
        // its context are over.
        r->scope = *ctx.scope;
        if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
            if (!h->is_array()) {
                reply(outcome::failure(facility_args::invalid("fetch", "headers")));
                return;
            }
            for (const auto& pair : *h) {
                // The order matters: the size is checked before indexing and the type before
                // get<std::string>(), which throws on any other type.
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
        // Resolved now, on the UI thread, because it reads the process environment; the worker
        // gets the finished choice.
        r->proxy = proxy_for_url(*url);
        drop_unread_bodies();
        r->rid = next_rid++;
        requests.emplace(r->rid, r);
        reply(outcome::success(r->rid));
    }

    // A null result means the failure has already been sent through `reply`, so the caller must
    // return without replying again.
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

    // Queues the transfer and returns at once; `reply` travels with the job and is called when the
    // answer comes back. `sent` is never reset, so a request goes out at most once.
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
        settings.low_speed_limit = opts.low_speed_limit;
        settings.deadline = is_catalogue_request(r->req) ? opts.catalogue_deadline : opts.deadline;
        // These are borrowed pointers. The jar and pool outlive the joined workers, and the two
        // fields of `r` are kept alive by the job.
        settings.jar = jar.get();
        settings.pool = &pool;
        settings.cancelled = &r->cancelled;
        settings.scope = &r->scope;
        settings.max_body = opts.max_body;
        {
            const std::lock_guard lock(workers_mutex);
            queue.push_back(job{r, std::move(settings), std::move(reply)});
        }
        work_ready.notify_one();
    }

    // A worker: takes the oldest waiting transfer, runs it and posts its answer, until stopped.
    void work() {
        for (;;) {
            job next;
            {
                std::unique_lock lock(workers_mutex);
                // The condition is tested under the lock before sleeping, so work queued or a stop
                // requested before the wait is not missed.
                work_ready.wait(lock, [this] { return workers_stopping || !queue.empty(); });
                // Tests the queue, not the stop flag: after a stop the workers still empty it, so
                // each waiting job gets its cancelled answer.
                if (queue.empty()) {
                    return;  // stopping, nothing left
                }
                next = std::move(queue.front());
                queue.pop_front();
                // Done under the same lock as the pop, so that cancel_all finds each job either in
                // `queue` or in `running`, never in between.
                running.emplace(next.r->rid, next.r);
            }
            // Runs without the lock, or one transfer would block all others. A stop arriving just
            // after this check still reaches the transfer through its `cancelled` flag.
            transfer_result result = workers_stopping_now()
                                         ? transfer_result{std::nullopt, cancelled_text}
                                         : perform_transfer(next.r->req, next.settings);
            // Saved before the answer is posted; a failed write does not fail the request.
            if (result.response && result.response->sets_cookies) {
                (void)jar->save();
            }
            {
                const std::lock_guard lock(workers_mutex);
                // Has to come before answer(), which takes `next.r` away.
                running.erase(next.r->rid);
            }
            answer(std::move(next), std::move(result));
        }
    }

    // Takes workers_mutex itself, so it must not be called with that mutex held.
    bool workers_stopping_now() {
        const std::lock_guard lock(workers_mutex);
        return workers_stopping;
    }

    // Hands a finished transfer to the UI thread, where the page's request is answered.
    void answer(job done, transfer_result result) {
        // Weak, so a waiting answer does not prolong the core's life. While the core is being
        // destroyed this pointer is already expired, and the posted step then answers as
        // cancelled.
        std::weak_ptr<core> weak = weak_from_this();
        ui.post([weak, r = std::move(done.r), result = std::move(result),
                 reply = std::move(done.reply)]() mutable {
            auto owner = weak.lock();
            // The core may have gone, or the page may have cancelled, while the answer waited its
            // turn. The reply is still called, so the page's send does not hang.
            if (!owner || r->cancelled.load() || !owner->requests.contains(r->rid)) {
                reply(outcome::failure(cancelled_text));
                return;
            }
            if (!result.response) {
                // A failed request has no body to read, so its number stops being valid here.
                owner->requests.erase(r->rid);
                reply(outcome::failure(result.error));
                return;
            }
            http_response& res = *result.response;
            // From here the request stays in the table until its body is read to the end, kept,
            // cancelled or out of time. That holds for an empty body too.
            r->answered = true;
            r->answered_at = std::chrono::steady_clock::now();
            r->body = std::move(res.body);
            json value = json::object();
            value["status"] = res.status;
            value["statusText"] = res.status_text;
            value["url"] = res.url;
            value["headers"] = header_array(res.headers);
            reply(outcome::success(std::move(value)));
        });
    }

    // Drops answers whose body was left unread for longer than unread_body_lifetime.
    void drop_unread_bodies() {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(requests, [now](const auto& entry) {
            const request& r = *entry.second;
            // `answered` is tested first because answered_at means nothing before it. The age runs
            // from the arrival, not from the last read: at exactly 120 s the body stays, just
            // after it goes.
            return r.answered && now - r.answered_at > unread_body_lifetime;
        });
    }

    void read_body(const std::shared_ptr<request>& r, reply_fn& reply) {
        if (!r->answered) {
            reply(outcome::failure("the response has not arrived yet"));
            return;
        }
        // A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928, the last with `done`
        // true. An empty body gives one empty piece that is done at once.
        const size_t n = std::min(body_piece, r->body.size() - r->body_offset);
        std::string piece = to_base64(std::string_view(r->body).substr(r->body_offset, n));
        r->body_offset += n;
        const bool done = r->body_offset >= r->body.size();
        if (done) {
            // Only the table's reference goes; the caller's shared_ptr keeps `r` valid for the
            // rest of the call.
            requests.erase(r->rid);
        }
        json value = json::object();
        value["data"] = std::move(piece);
        value["done"] = done;
        reply(outcome::success(std::move(value)));
    }

    void keep_body(const std::shared_ptr<request>& r, reply_fn& reply) {
        if (opts.keep_bodies_in == nullptr) {
            reply(outcome::failure("bodies are not kept here"));
            return;
        }
        // Once a piece has gone to the page the body can no longer be kept, since the two ways of
        // taking it are not mixed.
        if (!r->answered || r->body_offset != 0) {
            reply(outcome::failure(r->answered ? "the body is being read already"
                                               : "the response has not arrived yet"));
            return;
        }
        // Taken before the move, after which the string's size no longer tells the length.
        const size_t length = r->body.size();
        const std::uint64_t id = opts.keep_bodies_in->keep(std::move(r->body));
        requests.erase(r->rid);
        reply(outcome::success(json{{"body", id}, {"length", length}}));
    }

    // Does not answer a pending send itself: the flag ends the transfer, and the posted answer
    // then reports it as cancelled.
    void cancel(const std::shared_ptr<request>& r) {
        r->cancelled = true;
        requests.erase(r->rid);
    }

    // Cancels what runs, answers what waits as cancelled, and joins the workers. The answers
    // are posted to the UI thread, which runs them only while this core still lives.
    void stop_all() noexcept {
        // Can be repeated: shutdown and both destructors may each get here, and threads already
        // joined are skipped.
        cancel_all();
        for (auto& worker : workers) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    }

    void cancel_all() noexcept {
        stopped = true;
        {
            // The flag changes under the mutex so that a worker cannot check it, miss the change
            // and then sleep through the notification.
            const std::lock_guard lock(workers_mutex);
            workers_stopping = true;
            for (auto& [rid, r] : running) {
                r->cancelled = true;
            }
            for (auto& waiting : queue) {
                waiting.r->cancelled = true;
            }
        }
        // Every worker has to wake to see the stop; one left asleep would block the join.
        work_ready.notify_all();
    }
};

http_facility::http_facility(const app_handle& app, ui_thread& ui, std::string own_origin)
    : http_facility(app, ui, std::move(own_origin), options{}) {}

http_facility::http_facility(const app_handle& app, ui_thread& ui, std::string own_origin,
                             options opts) {
    // Comes first because the core's constructor creates the cookie jar, which uses libcurl.
    global_init();
    core_ = std::make_shared<core>(app, ui, std::move(own_origin), opts);
    core_->start_workers();
}

http_facility::~http_facility() {
    core_->stop_all();
}

// Returns true for any operation it knows, even when that fails and the failure goes through
// `reply`. False means an unknown name, with `reply` left uncalled.
bool http_facility::invoke(std::string_view operation, const json& args, const call_context& ctx,
                           reply_fn reply) {
    try {
        if (operation == "fetch") {
            core_->fetch(args, ctx, reply);
            return true;
        }
        if (operation == "fetch_send" || operation == "fetch_read_body" ||
            operation == "fetch_keep_body" || operation == "fetch_cancel" ||
            operation == "fetch_cancel_body") {
            auto r = core_->find(args, operation, reply);
            if (!r) {
                return true;
            }
            if (operation == "fetch_send") {
                // The one operation that takes `reply` over, as its answer comes later; the others
                // answer before returning.
                core_->send(r, std::move(reply));
            } else if (operation == "fetch_read_body") {
                core_->read_body(r, reply);
            } else if (operation == "fetch_keep_body") {
                core_->keep_body(r, reply);
            } else {
                core_->cancel(r);
                reply(outcome::success());
            }
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        // By now send may have taken the reply, hence the test.
        if (reply) {
            reply(outcome::failure(e.what()));
        }
        return true;
    }
}

void http_facility::cancel() noexcept {
    core_->cancel_all();
}

void http_facility::shutdown() noexcept {
    // Joining first means no worker is still adding cookies when the jar is written.
    core_->stop_all();
    (void)core_->jar->save();
}

}  // namespace kassa
