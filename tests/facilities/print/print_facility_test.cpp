// The printing facility against a real CUPS scheduler of the test's own: a raw queue on a socket
// device whose bytes a listener captures, and a queue with a driver for the PDF slip.

#include "facilities/print/print_facility.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cups_server.hpp"
#include "db/db_state.hpp"
#include "db/receipts.hpp"
#include "db/sales_queue.hpp"
#include "db/schema.hpp"
#include "facilities/print/escpos.hpp"
#include "facility_support.hpp"

namespace kassa {
namespace {

using namespace std::chrono_literals;
using testing::byte_listener;
using testing::cups_server;

const std::string drawer_pulse("\x1bp\x00\x19\xfa", 5);

local_sale sale(const std::string& uuid, const std::string& method) {
    local_sale s;
    s.sale_uuid = uuid;
    s.timestamp = "2026-12-17T03:05:00.000Z";
    s.user_id = "u1";
    s.device_id = "d1";
    s.point_id = "p1";
    s.payment_method = method;
    s.total = 224.8;
    s.lines = {{"p1", "Молоко 3,2% 1 л", 89.9, 2}, {"p2", "Хлеб ржаной", 45, 1}};
    return s;
}

const receipt_header header{"Зелвора", "Ошский рынок", "kassir"};

json receipt_args(const std::string& uuid) {
    return {{"saleUuid", uuid}};
}

// The sales the facility is handed, as the program's loader hands them from the database: by
// uuid, or the last one recorded for a copy.
class fake_sales {
  public:
    void add(stored_receipt r) {
        const std::lock_guard lock(mutex_);
        sales_.push_back(std::move(r));
    }
    void add(const local_sale& s) { add(stored_receipt{s, header, {}, {}, {}}); }

    print_facility::receipt_loader loader() {
        return [this](const std::optional<std::string>& uuid) -> std::optional<stored_receipt> {
            const std::lock_guard lock(mutex_);
            if (!uuid) {
                return sales_.empty() ? std::nullopt : std::optional(sales_.back());
            }
            for (const auto& r : sales_) {
                if (r.sale.sale_uuid == *uuid) {
                    return r;
                }
            }
            return std::nullopt;
        };
    }

  private:
    std::mutex mutex_;
    std::vector<stored_receipt> sales_;
};

class PrintFacility : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(cups.ready()) << cups.error_log(); }

    print_facility& facility(std::chrono::milliseconds deadline = 10s,
                             print_facility::receipt_loader load = nullptr) {
        print_facility::options opts;
        opts.deadline = deadline;
        opts.report_failure = [this](const std::string& text) {
            const std::lock_guard lock(log_mutex);
            log.push_back(text);
        };
        printer = std::make_unique<print_facility>(ui, load ? std::move(load) : sales.loader(),
                                                   std::move(opts));
        return *printer;
    }

    outcome call(const std::string& op, const json& args) {
        return testing::call(*printer, ui, op, args, {}, 15s);
    }

    cups_server cups;
    byte_listener device;
    fake_sales sales;
    testing::queue_ui_thread ui;
    std::unique_ptr<print_facility> printer;
    std::mutex log_mutex;
    std::vector<std::string> log;
};

TEST_F(PrintFacility, RawQueueGetsEscPosWithThePulseForCashOnlyAndReprintsACopy) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    // The width as the README tells it: an option on the destination, set with lpoptions.
    ASSERT_EQ(cups_server::run({"lpoptions", "-p", "slip", "-o", "kassa-columns=32"}), 0);
    // The cash taken for the first sale, as the till keeps it beside the sale.
    sales.add(stored_receipt{sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"), header, 300,
                             75.2, std::nullopt});
    sales.add(sale("77aa0011-0000-4000-8000-000000000002", "card"));
    facility();

    const auto started = std::chrono::steady_clock::now();
    const outcome cash = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_TRUE(cash.ok) << cash.error() << cups.error_log();
    EXPECT_EQ(cash.value, true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    const outcome card = call("receipt", receipt_args("77aa0011-0000-4000-8000-000000000002"));
    ASSERT_TRUE(card.ok) << card.error();
    const outcome copy = call("reprint", json::object());
    ASSERT_TRUE(copy.ok) << copy.error();

    const auto jobs = device.wait_for(3, 5s);
    ASSERT_EQ(jobs.size(), 3U);
    // Cash: reset, then the pulse, then code page 866 and the slip, 32 columns wide.
    EXPECT_EQ(jobs[0].rfind("\x1b@" + drawer_pulse + "\x1bt\x11", 0), 0U);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("Чек № 3F2A9C1B")), std::string::npos);
    EXPECT_NE(jobs[0].find(std::string(32, '-') + "\n"), std::string::npos);
    EXPECT_EQ(jobs[0].find(std::string(33, '-')), std::string::npos);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("наличные")), std::string::npos);
    EXPECT_NE(
        jobs[0].find(escpos::to_cp866("Получено" + std::string(14, ' ') + "300.00 сом") + "\n"),
        std::string::npos);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("Сдача" + std::string(18, ' ') + "75.20 сом") + "\n"),
              std::string::npos);
    // Card: no pulse anywhere.
    EXPECT_EQ(jobs[1].rfind("\x1b@\x1bt\x11", 0), 0U);
    EXPECT_EQ(jobs[1].find(drawer_pulse), std::string::npos);
    // The copy is the last sale, marked, with the header stored with it, and it opens no drawer.
    EXPECT_NE(jobs[2].find(escpos::to_cp866("КОПИЯ")), std::string::npos);
    EXPECT_NE(jobs[2].find(escpos::to_cp866("Чек № 77AA0011")), std::string::npos);
    EXPECT_NE(jobs[2].find(escpos::to_cp866("Кассир: kassir")), std::string::npos);
    EXPECT_EQ(jobs[2].find(drawer_pulse), std::string::npos);
}

TEST_F(PrintFacility, ARefundSlipOpensTheDrawerForCashAndACopyOfANamedReceiptNever) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    const std::string sold = "3f2a9c1b-0000-4000-8000-000000000001";
    sales.add(sale(sold, "cash"));
    local_sale refund_sale = sale("9c0d44e1-0000-4000-8000-000000000003", "cash");
    refund_sale.lines = {{"p1", "Молоко 3,2% 1 л", 89.9, -1}};
    refund_sale.total = -89.9;
    sales.add(stored_receipt{refund_sale, header, {}, {}, {}, sold});
    facility();

    const outcome refund = call("receipt", receipt_args("9c0d44e1-0000-4000-8000-000000000003"));
    ASSERT_TRUE(refund.ok) << refund.error() << cups.error_log();
    // The receipt chosen in the journal, the sale before the refund recorded last.
    const outcome copy = call("reprint", {{"saleUuid", sold}});
    ASSERT_TRUE(copy.ok) << copy.error();

    const auto jobs = device.wait_for(2, 5s);
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].rfind("\x1b@" + drawer_pulse, 0), 0U);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("ВОЗВРАТ")), std::string::npos);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("По чеку № 3F2A9C1B")), std::string::npos);
    EXPECT_NE(jobs[0].find(escpos::to_cp866("89.90 сом")), std::string::npos);
    EXPECT_NE(jobs[1].find(escpos::to_cp866("КОПИЯ")), std::string::npos);
    EXPECT_NE(jobs[1].find(escpos::to_cp866("Чек № 3F2A9C1B")), std::string::npos);
    EXPECT_EQ(jobs[1].find(escpos::to_cp866("ВОЗВРАТ")), std::string::npos);
    EXPECT_EQ(jobs[1].find(drawer_pulse), std::string::npos);
}

TEST_F(PrintFacility, AReprintWorksFromTheDatabaseAloneAfterARestart) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri(), {"-o", "media-default=X58MMY210MM"}));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    testing::temp_dir tmp;
    const auto from = [](db_state& db) -> print_facility::receipt_loader {
        return [&db](const std::optional<std::string>& uuid) { return load_receipt(db, uuid); };
    };
    {
        db_state db;
        init_db(db, tmp.path());
        // The header goes in with the sale; printing only reads.
        insert_pending_sale(db, sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"), header);
        facility(10s, from(db));
        ASSERT_TRUE(call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001")).ok);
        printer.reset();
    }

    // A new program run: a fresh facility and database state over the same file.
    db_state reopened;
    init_db(reopened, tmp.path());
    print_facility again(ui, from(reopened));
    const outcome copy = testing::call(again, ui, "reprint", json::object(), {}, 15s);
    ASSERT_TRUE(copy.ok) << copy.error();
    const auto jobs = device.wait_for(2, 5s);
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_NE(jobs[1].find(escpos::to_cp866("КОПИЯ")), std::string::npos);
    for (const std::string& text : {header.company, header.point, "Кассир: " + header.cashier}) {
        EXPECT_NE(jobs[0].find(escpos::to_cp866(text)), std::string::npos) << text;
        EXPECT_NE(jobs[1].find(escpos::to_cp866(text)), std::string::npos) << text;
    }
    // The width came from the media: 58 mm, 32 columns.
    EXPECT_NE(jobs[1].find(std::string(32, '-') + "\n"), std::string::npos);
    EXPECT_EQ(jobs[1].find(std::string(33, '-')), std::string::npos);
}

TEST_F(PrintFacility, ADriverQueueGetsAPdfOneSlipWide) {
    ASSERT_TRUE(cups.add_pdf_queue("pdfslip", device.uri(), 58)) << cups.error_log();
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "pdfslip"}), 0);
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    facility();
    const outcome done = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_TRUE(done.ok) << done.error() << cups.error_log();
    const auto jobs = device.wait_for(1, 5s);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].rfind("%PDF-", 0), 0U);
    EXPECT_EQ(jobs[0].find(drawer_pulse), std::string::npos);
    EXPECT_NE(jobs[0].find("/MediaBox [ 0 0 164.409"), std::string::npos)  // 58 mm
        << jobs[0].substr(0, 2000);
}

TEST_F(PrintFacility, APrinterThatDoesNotAnswerFailsWithinTheDeadline) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    device.close();
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    facility(2s);
    const auto started = std::chrono::steady_clock::now();
    const outcome r = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "принтер не ответил вовремя");
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4s);
    const std::lock_guard lock(log_mutex);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0], "receipt 3F2A9C1B not printed: принтер не ответил вовремя");
}

TEST_F(PrintFacility, AReportPrintsItsRowsAndNeverOpensTheDrawer) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    facility();
    const json report = {{"title", "Отчёт о закрытии смены"},
                         {"header", {"Зелвора", "Ошский рынок"}},
                         {"rows", {{"Продаж", "12"}, {"Наличными", "2456.30 сом"}, {"bad"}}},
                         {"footer", {"Кассир: kassir"}}};
    const outcome r = call("report", report);
    ASSERT_TRUE(r.ok) << r.error();
    const auto jobs = device.wait_for(1, 5s);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].find(drawer_pulse), std::string::npos);
    for (const std::string& line :
         {std::string("Отчёт о закрытии смены"), "Продаж" + std::string(48 - 6 - 2, ' ') + "12",
          std::string("Кассир: kassir")}) {
        EXPECT_NE(jobs[0].find(escpos::to_cp866(line)), std::string::npos) << line;
    }
    EXPECT_EQ(jobs[0].find("bad"), std::string::npos);  // a row that is not a pair is left out
}

TEST_F(PrintFacility, NoDefaultDestinationPrintsNothingAndSaysSo) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));  // a queue, but no default
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    facility();
    const outcome r = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value, false);
    EXPECT_TRUE(device.jobs().empty());
}

TEST_F(PrintFacility, RefusalsAndMissingSales) {
    facility();
    struct row {
        const char* op;
        json args;
        const char* error;
    };
    const std::vector<row> rows{
        {"receipt", json::object(), "invalid args `saleUuid` for operation `receipt`"},
        {"receipt", {{"saleUuid", 5}}, "invalid args `saleUuid` for operation `receipt`"},
        {"receipt", receipt_args("no-such-sale"), "продажа не найдена"},
        {"reprint", json::object(), "чеков ещё нет"},
        {"reprint", {{"saleUuid", "no-such-sale"}}, "продажа не найдена"},
    };
    for (const auto& r : rows) {
        const outcome o = call(r.op, r.args);
        EXPECT_FALSE(o.ok) << r.op;
        EXPECT_EQ(o.error(), r.error) << r.op;
    }
}

TEST_F(PrintFacility, ALoaderThatFailsFailsTheJobWithItsText) {
    facility(10s, [](const std::optional<std::string>&) -> std::optional<stored_receipt> {
        throw std::runtime_error("database is locked");
    });
    const outcome r = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "database is locked");
    EXPECT_TRUE(device.jobs().empty());
    const std::lock_guard lock(log_mutex);
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0], "receipt 3F2A9C1B not printed: database is locked");
}

TEST_F(PrintFacility, ShutdownDoesNotWaitForAPrinterThatHangs) {
    // A device that refuses every connection keeps the job unfinished.
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    device.close();
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    facility(10s);
    std::optional<outcome> first;
    std::optional<outcome> second;
    printer->invoke("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"), {},
                    [&](outcome o) { first = std::move(o); });
    printer->invoke("reprint", json::object(), {}, [&](outcome o) { second = std::move(o); });
    ui.pump_for(500ms);
    const auto started = std::chrono::steady_clock::now();
    printer->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ui.pump_until([&] { return first && second; }, 2s);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->ok);
    EXPECT_FALSE(second->ok);
}

// The jobs the scheduler still holds for a queue (pending, held or being tried).
std::string unfinished_jobs(const std::string& queue) {
    return cups_server::output({"lpstat", "-o", queue});
}

// Polls `done` every 50 ms for at most `limit`; whether it came true.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST_F(PrintFacility, AJobStillQueuedAtShutdownIsWithdrawnAndNeverPrintsLater) {
    // A cash slip that cannot print yet: left queued, it would print (and open the drawer)
    // whenever the printer came back.
    testing::unanswered_port never_connects;
    struct row {
        const char* queue;
        std::string uri;
        bool disabled;  // stopped by the administrator: the job waits in the queue
    };
    const std::vector<row> rows{
        {"stopped", device.uri(), true},
        {"unreachable", "socket://127.0.0.1:" + std::to_string(never_connects.port()), false},
    };
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.queue);
        ASSERT_TRUE(cups.add_raw_queue(r.queue, r.uri));
        if (r.disabled) {
            ASSERT_EQ(cups_server::run({"cupsdisable", r.queue}), 0);
        }
        ASSERT_EQ(cups_server::run({"lpadmin", "-d", r.queue}), 0);
        facility(30s);
        std::optional<outcome> answer;
        printer->invoke("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"), {},
                        [&](outcome o) { answer = std::move(o); });
        ASSERT_TRUE(eventually([&] { return !unfinished_jobs(r.queue).empty(); }, 5s));

        const auto started = std::chrono::steady_clock::now();
        printer->shutdown();
        RecordProperty(std::string("shutdown_ms_") + r.queue,
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count()));
        ui.pump_until([&] { return answer.has_value(); }, 5s);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(eventually([&] { return unfinished_jobs(r.queue).empty(); }, 5s))
            << unfinished_jobs(r.queue) << cups.error_log();
        if (r.disabled) {
            ASSERT_EQ(cups_server::run({"cupsenable", r.queue}), 0);
        }
    }
    // The stopped queue's printer is back: nothing comes out.
    EXPECT_TRUE(device.wait_for(1, 1500ms).empty());
}

TEST_F(PrintFacility, ShutdownDoesNotWaitForASchedulerThatDoesNotAnswer) {
    testing::unanswered_port never_connects;
    byte_listener never_replies;  // takes the request and says nothing
    struct row {
        const char* what;
        const char* key;  // of the shutdown time in the test's XML report
        int port;
    };
    const std::vector<row> rows{
        {"the connect never completes", "connect", never_connects.port()},
        {"the request is never answered", "request", never_replies.port()},
    };
    for (const auto& [what, key, port] : rows) {
        SCOPED_TRACE(what);
        ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);  // NOLINT
        facility(30s);
        std::optional<outcome> answer;
        printer->invoke("report", {{"title", "Отчёт"}}, {},
                        [&](outcome o) { answer = std::move(o); });
        ui.pump_for(300ms);
        const auto started = std::chrono::steady_clock::now();
        printer->shutdown();
        const auto took = std::chrono::steady_clock::now() - started;
        // Far below the job's deadline (which an unfinished wait would run to): it did not hang.
        EXPECT_LT(took, 5s);
        RecordProperty(
            std::string("shutdown_ms_") + key,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        ui.pump_until([&] { return answer.has_value(); }, 2s);
        EXPECT_TRUE(answer);
    }

    // A scheduler that took the job and then froze: the withdrawal is tried within its own
    // short time, and the stop does not wait for it beyond that.
    ::setenv("CUPS_SERVER", (cups.folder() / "cups.sock").c_str(), 1);  // NOLINT
    ASSERT_TRUE(cups.add_raw_queue("stopped", device.uri()));
    ASSERT_EQ(cups_server::run({"cupsdisable", "stopped"}), 0);
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "stopped"}), 0);
    facility(30s);
    std::optional<outcome> answer;
    printer->invoke("report", {{"title", "Отчёт"}}, {}, [&](outcome o) { answer = std::move(o); });
    ASSERT_TRUE(eventually([&] { return !unfinished_jobs("stopped").empty(); }, 5s));
    cups.freeze();
    ui.pump_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    printer->shutdown();
    const auto took = std::chrono::steady_clock::now() - started;
    cups.thaw();
    EXPECT_LT(took, 5s);
    RecordProperty(
        "shutdown_ms_frozen_with_job",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ui.pump_until([&] { return answer.has_value(); }, 2s);
    EXPECT_TRUE(answer);
}

TEST_F(PrintFacility, ASchedulerThatAnsweredAndThenStoppedIsAFailureNotNoPrinter) {
    ASSERT_TRUE(cups.add_raw_queue("slip", device.uri()));
    ASSERT_EQ(cups_server::run({"lpadmin", "-d", "slip"}), 0);
    sales.add(sale("3f2a9c1b-0000-4000-8000-000000000001", "cash"));
    facility();
    const outcome printed = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_TRUE(printed.ok) << printed.error();
    ASSERT_EQ(printed.value, true);

    cups.end();
    const outcome r = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error(), "CUPS не отвечает");
    {
        const std::lock_guard lock(log_mutex);
        ASSERT_EQ(log.size(), 1U);
        EXPECT_EQ(log[0], "receipt 3F2A9C1B not printed: CUPS не отвечает");
    }

    // A run that never reached a scheduler has no printer: nothing to print on, no failure.
    facility();
    const outcome none = call("receipt", receipt_args("3f2a9c1b-0000-4000-8000-000000000001"));
    ASSERT_TRUE(none.ok) << none.error();
    EXPECT_EQ(none.value, false);
    const std::lock_guard lock(log_mutex);
    EXPECT_EQ(log.size(), 1U);
}

}  // namespace
}  // namespace kassa
