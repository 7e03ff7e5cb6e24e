/*
 * Turns the calls "receipt", "reprint" and "report" into jobs for one worker thread and answers
 * with a flag or a reason. invoke() checks the arguments and builds a job, submit() queues or
 * refuses it, work() takes jobs in order, and run() prepares the content and hands it to
 * cups_print::print, which calls back for the document once the destination is known. answer()
 * then posts the reply to the UI thread. The queue and the stopping flag are shared under one
 * mutex; start() must follow construction, and stop() ends the worker for good.
 */
#include "facilities/print/print_facility.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "facilities/facility_args.hpp"
#include "facilities/print/cups_printer.hpp"
#include "facilities/print/escpos.hpp"
#include "facilities/print/receipt_layout.hpp"
#include "facilities/print/receipt_pdf.hpp"

namespace kassa {

namespace {

using clock = cups_print::clock;

// CUPS passes data of this type on without filtering, so the ESC/POS bytes reach the printer as
// encoded.
constexpr const char* raw_format = "application/vnd.cups-raw";
constexpr const char* pdf_format = "application/pdf";

// What a job prints, made once the destination (and so the width and the kind of queue) is
// known.
struct printable {
    std::string title;
    std::function<std::vector<std::string>(int columns)> lines;
    bool open_drawer = false;  // on a raw queue only
};

// The lines are laid out here and not earlier, because their width depends on the destination.
cups_print::made_document make_document(const printable& p, const cups_print::destination& d) {
    const auto lines = p.lines(d.columns);
    if (d.raw) {
        return {escpos::encode(lines, p.open_drawer), raw_format};
    }
    return {receipt_pdf::render_pdf(lines, d.columns), pdf_format};
}

receipt::document slip_of(const stored_receipt& stored, bool copy) {
    const local_sale& sale = stored.sale;
    receipt::document doc;
    doc.copy = copy;
    if (stored.header) {
        doc.company = stored.header->company;
        doc.point = stored.header->point;
        doc.cashier = stored.header->cashier;
    }
    // The login stands in when there is no header or its cashier is empty; with neither, the field
    // stays empty and lay_out() leaves the line out.
    if (doc.cashier.empty() && stored.cashier_login) {
        doc.cashier = *stored.cashier_login;
    }
    doc.received = stored.received;
    doc.change = stored.change;
    doc.when = receipt::local_time_text(sale.timestamp);
    doc.number = receipt::short_number(sale.sale_uuid);
    // lay_out() takes a non-empty refund_of as the mark of a refund, so it is filled only when the
    // stored receipt refunds another.
    if (stored.refund_of) {
        doc.refund_of = receipt::short_number(*stored.refund_of);
    }
    for (const auto& line : sale.lines) {
        doc.items.push_back({line.name, line.qty, line.unit_price});
    }
    doc.total = sale.total;
    doc.payment_method = sale.payment_method;
    return doc;
}

std::string text_or_empty(const json& args, const char* key) {
    const std::string* value = facility_args::string(args, key);
    return value == nullptr ? std::string{} : *value;
}

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped: ["a", 5, "b"] gives "a" and "b".
std::vector<std::string> string_list(const json& args, const char* key) {
    std::vector<std::string> out;
    if (const auto it = args.find(key); it != args.end() && it->is_array()) {
        for (const auto& v : *it) {
            if (v.is_string()) {
                out.push_back(v.get<std::string>());
            }
        }
    }
    return out;
}

}  // namespace

// Held by a shared pointer so that a reply waiting on the UI thread can carry a weak one and see
// whether the core still exists, without keeping it alive.
struct print_facility::core : std::enable_shared_from_this<core> {
    struct job {
        std::string what;  // for the log: "receipt 3F2A9C1B"
        // Runs on the worker: reads what to print, or fails with a reason.
        std::function<std::optional<printable>(std::string& what, std::string& error)> prepare;
        // Fixed in invoke(), so time spent in the queue counts against it.
        clock::time_point deadline;
        reply_fn reply;
    };

    core(ui_thread& u, receipt_loader l, options o)
        : ui(u), load(std::move(l)), opts(std::move(o)) {}
    core(const core&) = delete;
    core& operator=(const core&) = delete;
    core(core&&) = delete;
    core& operator=(core&&) = delete;
    ~core() { stop(); }

    ui_thread& ui;
    receipt_loader load;
    options opts;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<job> waiting;  // guarded by mutex
    bool stopping = false;    // guarded by mutex
    // The worker's, and stop() sets its stop; what it holds is safe to share between threads.
    mutable cups_print::session printing;
    std::thread worker;

    void start() {
        worker = std::thread([this] { work(); });
    }

    // max_waiting counts queued jobs, not the one in hand: with 4, a busy worker leaves room for
    // four more and the next call is refused. The job is moved only when accepted, so a refusal
    // still has its reply.
    void submit(job j) {
        {
            const std::lock_guard lock(mutex);
            if (!stopping && waiting.size() < opts.max_waiting) {
                waiting.push_back(std::move(j));
                ready.notify_one();
                return;
            }
        }
        // Outside the lock, so report_failure and reply run without the mutex held; both run on
        // the calling thread.
        fail(j.what, "принтер занят", j.reply);
    }

    void fail(const std::string& what, const std::string& reason, reply_fn& reply) const {
        if (opts.report_failure) {
            opts.report_failure(what + " not printed: " + reason);
        }
        reply(outcome::failure(reason));
    }

    void work() {
        for (;;) {
            job next;
            {
                std::unique_lock lock(mutex);
                // The predicate covers spurious wake-ups and a job queued before the wait began.
                // stopping is looked at first afterwards, so no further job starts once it is set.
                ready.wait(lock, [this] { return stopping || !waiting.empty(); });
                if (stopping) {
                    return;
                }
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            // The lock is released by now, so calls can queue up while this job prints. run() may
            // rewrite next.what, which answer() reports, so the job is moved away only afterwards.
            finished result = run(next);
            answer(std::move(next), std::move(result));
        }
    }

    struct finished {
        bool printed = false;
        std::string error;  // empty: success (printed, or nothing to print on)
    };

    finished run(job& j) const {
        // A job that used up its time in the queue fails before its sale is read: with the default
        // of 10 s, one that waited 10 s behind another is not started.
        if (clock::now() >= j.deadline) {
            return {false, "принтер занят"};
        }
        std::string error;
        std::optional<printable> p;
        try {
            p = j.prepare(j.what, error);
        } catch (const std::exception& e) {
            // p stays empty after an exception, so the check below ends the job with this text.
            error = e.what();
        }
        if (!p) {
            return {false, error};
        }
        const cups_print::result r = cups_print::print(
            p->title, [&](const cups_print::destination& d) { return make_document(*p, d); },
            j.deadline, printing);
        // Having no destination is not an error: the result is printed = false with an empty
        // error, which the caller gets as a successful false.
        if (r.printed || r.no_destination) {
            return {r.printed, {}};
        }
        return {false, r.reason};
    }

    void answer(job done, finished result) {
        if (!result.error.empty() && opts.report_failure) {
            opts.report_failure(done.what + " not printed: " + result.error);
        }
        // The posted reply may run after the core has gone. The weak pointer then no longer locks
        // and the answer is "printing stopped", unless the job has an error of its own, which is
        // kept.
        std::weak_ptr<core> weak = weak_from_this();
        ui.post([weak, reply = std::move(done.reply), result = std::move(result)]() mutable {
            if (!weak.lock() || !result.error.empty()) {
                reply(outcome::failure(result.error.empty() ? "printing stopped" : result.error));
                return;
            }
            reply(outcome::success(result.printed));
        });
    }

    // Can be called repeatedly: shutdown(), the facility's destructor and the core's own all come
    // here, and a later call finds an empty queue and no worker to join.
    void stop() noexcept {
        std::deque<job> dropped;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            // Emptying the queue under the same lock that sets stopping leaves the worker nothing
            // to pick up, and submit() refuses from then on.
            dropped.swap(waiting);
        }
        // Set before the join; otherwise the join could last until the deadline of the job in
        // hand.
        printing.stop.set();
        ready.notify_all();
        // A thread cannot join itself, so a call on the worker skips the join.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
            worker.join();
        }
        // After the join the reply of the job in hand has already been posted, so the dropped jobs
        // are answered behind it, in the order they were queued.
        for (auto& j : dropped) {
            if (j.reply) {
                ui.post(
                    [reply = std::move(j.reply)] { reply(outcome::failure("printing stopped")); });
            }
        }
    }

    // ---- operations ------------------------------------------------------------------------

    job receipt_job(const json& args, bool copy, reply_fn reply) {
        std::optional<std::string> uuid;
        if (!copy) {
            uuid = text_or_empty(args, "saleUuid");
        } else if (const std::string* named = facility_args::string(args, "saleUuid");
                   named != nullptr && !named->empty()) {
            // A copy of the receipt named (the journal's), else of the last one.
            uuid = *named;
        }
        job j;
        // A first name for the log, used if the job fails before its receipt is loaded; prepare
        // replaces it with the number of the sale found.
        j.what = copy ? "receipt copy" : "receipt " + receipt::short_number(*uuid);
        // The load happens inside prepare, and so on the worker rather than the calling thread.
        // uuid has no value only for a copy without a name, which asks the loader for the last
        // sale.
        j.prepare = [this, uuid, copy](std::string& what,
                                       std::string& error) -> std::optional<printable> {
            auto stored = load(uuid);
            if (!stored) {
                error = copy && !uuid ? "чеков ещё нет" : "продажа не найдена";
                return std::nullopt;
            }
            const receipt::document doc = slip_of(*stored, copy);
            what = (copy ? "receipt copy " : "receipt ") + doc.number;
            printable p;
            p.title = "Чек " + doc.number;
            p.open_drawer = !copy && stored->sale.payment_method == "cash";
            // doc is captured by value because the layout runs after prepare has returned.
            p.lines = [doc](int columns) { return receipt::lay_out(doc, columns); };
            return p;
        };
        j.reply = std::move(reply);
        return j;
    }

    static job report_job(const json& args, reply_fn reply) {
        receipt::report rep;
        rep.title = text_or_empty(args, "title");
        rep.header = string_list(args, "header");
        rep.footer = string_list(args, "footer");
        if (const auto it = args.find("rows"); it != args.end() && it->is_array()) {
            for (const auto& row : *it) {
                // A row counts only as exactly two strings; ["Итого", 5] is skipped without an
                // error.
                if (row.is_array() && row.size() == 2 && row[0].is_string() && row[1].is_string()) {
                    rep.rows.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
                }
            }
        }
        job j;
        j.what = "report";
        j.prepare = [rep](std::string& /*what*/, std::string& /*error*/) {
            printable p;
            p.title = rep.title;
            p.lines = [rep](int columns) { return receipt::lay_out(rep, columns); };
            return std::optional<printable>(std::move(p));
        };
        j.reply = std::move(reply);
        return j;
    }
};

print_facility::print_facility(ui_thread& ui, receipt_loader load)
    : print_facility(ui, std::move(load), options{}) {}

print_facility::print_facility(ui_thread& ui, receipt_loader load, options opts)
    : core_(std::make_shared<core>(ui, std::move(load), std::move(opts))) {
    // The worker starts only after make_shared has finished, because weak_from_this() in answer()
    // yields an empty pointer until a shared pointer owns the core.
    core_->start();
}

print_facility::~print_facility() {
    core_->stop();
}

// Returns false only for an unknown operation, leaving reply uncalled; a refused or failed call
// still returns true.
bool print_facility::invoke(std::string_view operation, const json& args,
                            const call_context& /*ctx*/, reply_fn reply) {
    try {
        const auto deadline = clock::now() + core_->opts.deadline;
        core::job j;
        if (operation == "receipt") {
            const std::string* uuid = facility_args::string(args, "saleUuid");
            if (uuid == nullptr || uuid->empty()) {
                reply(outcome::failure(facility_args::invalid(operation, "saleUuid")));
                return true;
            }
            j = core_->receipt_job(args, false, std::move(reply));
        } else if (operation == "reprint") {
            j = core_->receipt_job(args, true, std::move(reply));
        } else if (operation == "report") {
            // Only arguments that are not an object are refused. A missing title becomes empty
            // text, for which the layout adds no line.
            if (!args.is_object()) {
                reply(outcome::failure(facility_args::invalid(operation, "title")));
                return true;
            }
            j = core_->report_job(args, std::move(reply));
        } else {
            return false;
        }
        j.deadline = deadline;
        core_->submit(std::move(j));
        return true;
    } catch (const std::exception& e) {
        if (reply) {
            reply(outcome::failure(e.what()));
        }
        return true;
    }
}

void print_facility::shutdown() noexcept {
    core_->stop();
}

}  // namespace kassa
