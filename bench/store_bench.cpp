// The host commands as the bridge runs them (JSON text in, JSON text out, a connection of their
// own per call) against hand-written SQLite doing the same statements with the same pragmas.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "commands/commands.hpp"
#include "db/catalogue.hpp"
#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "records/records.hpp"
#include "temp_dir.hpp"

namespace {

using kassa::json;
using kassa::testing::temp_dir;

// A database initialised by init_db, reached through the dispatcher or raw.
struct store {
    // Declared before app and db: app is built from tmp.path(), and members are destroyed in
    // reverse order, so db goes first and the directory last.
    temp_dir tmp;
    kassa::fixed_app_handle app{tmp.path() / "kg.zelvora.pos"};
    kassa::db_state db;

    // Runs init_db before a benchmark can use the store; file() relies on this, since it
    // dereferences the path that db holds. A missing outcome and a failed one both throw.
    store() {
        auto r = kassa::dispatch_command("init_db", json::object(), app, db);
        if (!r || !r->ok) {
            throw std::runtime_error("init_db failed");
        }
    }
    // The path is taken from db, so the raw benchmarks open the very file the dispatcher works on.
    [[nodiscard]] std::string file() { return *db.path(); }

    // Passes the arguments on as unparsed text, so that reading them falls inside the timed call.
    // No outcome at all and an outcome that is not ok both throw; the first has no error text to
    // show and is reported as "?".
    std::string call(std::string_view name, const std::string& args) {
        auto r = kassa::dispatch_command(name, kassa::json_text{args}, app, db);
        if (!r || !r->ok) {
            throw std::runtime_error(std::string(name) + " failed: " + (r ? r->error() : "?"));
        }
        return r->value_dump();  // what the bridge sends back to the page
    }
};

// ---- raw SQLite --------------------------------------------------------------------------------

void check(int rc, sqlite3* db) {
    // Three codes count as success: SQLITE_OK from open, exec and prepare, SQLITE_DONE from a
    // finished INSERT, and SQLITE_ROW from a step that yields a row. For the rest the text comes
    // from the connection, so check has to run before another call on db replaces its last error.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// The same open as the commands: flags, busy timeout, synchronous=FULL (the file is WAL).
sqlite3* raw_open(const std::string& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, kassa::open_flags | SQLITE_OPEN_EXRESCODE, nullptr),
          db);
    sqlite3_busy_timeout(db, kassa::busy_timeout_ms);
    check(sqlite3_exec(db, "PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr), db);
    return db;
}

// The length -1 makes SQLite read the text up to its terminating zero. The caller owns the
// statement and has to finalize it before closing the connection.
sqlite3_stmt* raw_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db);
    return stmt;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the bind. Callers pass temporaries such as
// sale["userId"].get<std::string>(), which are gone before sqlite3_step reads the value. Parameter
// indexes start at 1, unlike the column indexes of col_text.
void raw_text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its length, because sqlite3_column_text may convert the value and
// sqlite3_column_bytes then gives the size of the converted UTF-8. SQL NULL comes back as a null
// pointer and becomes an empty string.
std::string col_text(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p != nullptr ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
                        : std::string();
}

// Builds one sale whose total agrees with its lines. The insert benchmarks cut the start off the
// dumped text, so saleUuid has to remain the first key.
json sale_json(const std::string& uuid, int lines) {
    json out = {{"saleUuid", uuid},
                {"timestamp", "2026-03-01T10:00:00.000Z"},
                {"userId", "user-17"},
                {"deviceId", "5f0c3e0e-8a43-4bb4-9a57-8d2c2f1c0b7e"},
                {"pointId", "point-3"},
                {"paymentMethod", "cash"},
                {"total", 0},
                {"status", "pending"},
                {"lines", json::array()}};
    // With 5 lines the prices run from 49.9 to 53.9 and the quantities are 1, 2, 3, 1, 2, so the
    // total is 49.9 + 101.8 + 155.7 + 52.9 + 107.8 = 468.1. The 0 put under "total" above only
    // holds the key's place until the sum is known.
    double total = 0;
    for (int i = 0; i < lines; ++i) {
        const double price = 49.9 + i;
        out["lines"].push_back(json{{"productId", "prod-" + std::to_string(i)},
                                    {"name", "Товар номер " + std::to_string(i)},
                                    {"unitPrice", price},
                                    {"qty", 1 + i % 3}});
        total += price * (1 + i % 3);
    }
    out["total"] = total;
    return out;
}

// ---- insert_pending_sale -----------------------------------------------------------------------

void bm_insert_pending_sale_dispatcher(benchmark::State& state) {
    store s;
    // Cuts {"saleUuid":"" (14 characters) off the dump, leaving a tail that begins with
    // ,"timestamp". The loop puts its own id in front: for n = 0 the argument starts
    // {"sale":{"saleUuid":"sale-0","timestamp". This avoids building and dumping a JSON object in
    // the timed part.
    const std::string tail =
        sale_json("", 5).dump().substr(std::string(R"({"saleUuid":"")").size());
    long n = 0;
    for (auto _ : state) {
        const std::string args =
            R"({"sale":{"saleUuid":"sale-)" + std::to_string(n++) + "\"" + tail + "}";
        benchmark::DoNotOptimize(s.call("insert_pending_sale", args));
    }
}

void bm_insert_pending_sale_raw(benchmark::State& state) {
    // The store is here for the file and tables that init_db makes; the timed work goes through
    // raw connections only. The sale is already a JSON value before the loop, so no parsing is
    // counted.
    store s;
    const json sale = sale_json("", 5);
    long n = 0;
    for (auto _ : state) {
        // A new id for each iteration, as in the dispatcher's benchmark, so that both add a new
        // sale to a growing table instead of repeating one.
        const std::string uuid = "sale-" + std::to_string(n++);
        sqlite3* db = raw_open(s.file());
        // One transaction covers the sale and its five lines, so they appear together and cost one
        // commit. DEFERRED takes no lock yet; the first INSERT asks for the write lock.
        check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* ins = raw_prepare(
            db,
            "INSERT INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, "
            "payment_method, total, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')");
        raw_text(ins, 1, uuid);
        raw_text(ins, 2, sale["timestamp"].get<std::string>());
        raw_text(ins, 3, sale["userId"].get<std::string>());
        raw_text(ins, 4, sale["deviceId"].get<std::string>());
        raw_text(ins, 5, sale["pointId"].get<std::string>());
        raw_text(ins, 6, sale["paymentMethod"].get<std::string>());
        sqlite3_bind_double(ins, 7, sale["total"].get<double>());
        check(sqlite3_step(ins), db);
        sqlite3_finalize(ins);
        sqlite3_stmt* line = raw_prepare(
            db,
            "INSERT INTO sale_lines (sale_uuid, product_id, name, unit_price, qty) VALUES (?1, "
            "?2, ?3, ?4, ?5)");
        for (const auto& l : sale["lines"]) {
            // A statement that has been stepped has to be reset before it takes new values. On the
            // first pass the reset has nothing to do. Reset keeps the old bindings, but all five
            // are bound again for each line.
            sqlite3_reset(line);
            raw_text(line, 1, uuid);
            raw_text(line, 2, l["productId"].get<std::string>());
            raw_text(line, 3, l["name"].get<std::string>());
            sqlite3_bind_double(line, 4, l["unitPrice"].get<double>());
            sqlite3_bind_double(line, 5, l["qty"].get<double>());
            check(sqlite3_step(line), db);
        }
        sqlite3_finalize(line);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        // Opening and closing belong to the timed work, since a host command has a connection of
        // its own. When the last connection to a WAL file closes, SQLite also copies the WAL back
        // into the database.
        sqlite3_close_v2(db);
    }
}

// ---- cache_products ----------------------------------------------------------------------------

json catalogue(int count) {
    json products = json::array();
    for (int i = 0; i < count; ++i) {
        products.push_back(json{
            {"id", "prod-" + std::to_string(i)},
            {"sku", "SKU-" + std::to_string(100000 + i)},
            {"name", "Товар " + std::to_string((i * 7919) % count)},
            {"category", i % 2 == 0 ? "Напитки" : "Выпечка"},
            {"price", 10.5 + i % 1000},
            {"photoUrl", i % 3 == 0 ? json(nullptr)
                                    : json("https://cdn.example/p/" + std::to_string(i) + ".png")},
            {"updatedAt", "2026-03-01T10:00:00Z"},
            {"stock", i % 50}});
    }
    return products;
}

void bm_cache_products_dispatcher(benchmark::State& state) {
    store s;
    // Dumped once outside the loop, so the timing covers parsing the text and storing the
    // products, not making the text.
    const std::string args = json{{"products", catalogue(10000)}}.dump();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.call("cache_products", args));
    }
}

// A catalogue answer of 10,000 products taken from the kept bodies, as each tick takes it: arg 0
// the same answer again, arg 1 one with the prices of one product in 97 changed (the page then
// gets about 100 products, and as many rows are written).
void bm_take_catalogue_body(benchmark::State& state) {
    store s;
    kassa::command_memory memory;
    const json products = catalogue(10000);
    json changed = products;
    // Steps over indexes 0, 97, 194 and so on up to 9991, which raises the price of 104 products
    // by 1 and leaves the others equal in both bodies.
    for (std::size_t i = 0; i < changed.size(); i += 97) {
        changed[i]["price"] = changed[i]["price"].get<double>() + 1;
    }
    const std::string bodies[2] = {products.dump(), changed.dump()};
    std::uint64_t since = 0;
    // Does one tick: keeps a copy of the body, has the command take it by its id, then remembers
    // the version reached. Passing that version as since in the next call is what ties the takes
    // together, so a take has to finish before the next begins. The copy of the body is part of
    // the time.
    const auto take = [&](const std::string& body) {
        const std::uint64_t id = memory.bodies.keep(std::string(body));
        auto r = kassa::dispatch_command(
            "take_catalogue_body", json{{"body", id}, {"since", since}}, s.app, s.db, &memory);
        if (!r || !r->ok) {
            throw std::runtime_error("take_catalogue_body failed");
        }
        since = memory.catalogue.version;
        return r->value_dump();
    };
    // The first take fills the empty memory and database outside the timing, so that arg 0
    // measures a repeated answer and not the first load.
    take(bodies[0]);
    // Raised before use, so the first timed take of arg 1 gets bodies[1], which differs from the
    // bodies[0] just taken. Raising it afterwards would make that first take an unchanged one.
    std::size_t turn = 0;
    for (auto _ : state) {
        // Arg 1 alternates the two answers, so that each take is a change.
        const std::string& body = state.range(0) == 0 ? bodies[0] : bodies[++turn % 2];
        benchmark::DoNotOptimize(take(body));
    }
}

// The argument object as the bridge hands it over, already parsed from the page's message.
void bm_cache_products_dispatcher_parsed(benchmark::State& state) {
    store s;
    // Parsed once and handed over by reference in each iteration. Compared with the benchmark on
    // text above, this leaves out reading the arguments.
    const json args = json{{"products", catalogue(10000)}};
    for (auto _ : state) {
        auto r = kassa::dispatch_command("cache_products", args, s.app, s.db);
        if (!r || !r->ok) {
            // SkipWithError only marks the run as failed; the break is needed to leave the loop.
            state.SkipWithError("cache_products failed");
            break;
        }
        benchmark::DoNotOptimize(r->value.dump());
    }
}

// The whole way in the running program: the relay's message text is read by the bridge, which
// keeps the argument text for this command, the command reads it, and the reply is written.
void bm_cache_products_message(benchmark::State& state) {
    store s;
    const std::string message =
        json{{"id", 7}, {"name", "cache_products"}, {"args", {{"products", catalogue(10000)}}}}
            .dump();
    for (auto _ : state) {
        auto call = kassa::parse_invocation(message, kassa::command_reads_text);
        // Without kept text the call would take the route of parsed arguments and the figure would
        // describe other work, so the run stops instead.
        if (!call || !call->args_text) {
            state.SkipWithError("the message was not kept as text");
            break;
        }
        auto r =
            kassa::dispatch_command(call->name, kassa::json_text{*call->args_text}, s.app, s.db);
        if (!r || !r->ok) {
            state.SkipWithError("cache_products failed");
            break;
        }
        benchmark::DoNotOptimize(kassa::serialize_outcome(*r));
    }
}

void bm_cache_products_raw(benchmark::State& state) {
    store s;
    // The products are read into structs once, before the loop. The raw figure therefore holds the
    // SQLite work alone, while the dispatcher's also holds reading the JSON.
    const std::vector<kassa::product> products = kassa::read_products(catalogue(10000));
    for (auto _ : state) {
        sqlite3* db = raw_open(s.file());
        // The page cache the program's catalogue writer sets, so that the two compare alike.
        const std::string cache =
            "PRAGMA cache_size = -" + std::to_string(kassa::catalogue_writer_cache_kib);
        // A negative cache_size is an amount in KiB, a positive one a number of pages. It lasts
        // only as long as the connection, so it is set after each open.
        check(sqlite3_exec(db, cache.c_str(), nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
        // Emptying the table first lets the same ids be inserted again in each iteration. As the
        // delete and the inserts share a transaction, another connection sees either the old list
        // or the new one, not an empty table.
        check(sqlite3_exec(db, "DELETE FROM products", nullptr, nullptr, nullptr), db);
        sqlite3_stmt* ins = raw_prepare(
            db,
            "INSERT INTO products (id, sku, name, category, price, photo_url, updated_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (const auto& p : products) {
            sqlite3_reset(ins);
            raw_text(ins, 1, p.id);
            raw_text(ins, 2, p.sku);
            raw_text(ins, 3, p.name);
            raw_text(ins, 4, p.category);
            sqlite3_bind_double(ins, 5, p.price);
            // The null has to be bound explicitly, because bindings survive sqlite3_reset.
            // Otherwise prod-3, which has no photo, would be stored with the address left from
            // prod-2.
            if (p.photo_url) {
                raw_text(ins, 6, *p.photo_url);
            } else {
                sqlite3_bind_null(ins, 6);
            }
            raw_text(ins, 7, p.updated_at);
            check(sqlite3_step(ins), db);
        }
        sqlite3_finalize(ins);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        sqlite3_close_v2(db);
    }
}

// ---- get_pending_sales -------------------------------------------------------------------------

void fill_queue(store& s) {
    for (int i = 0; i < 100; ++i) {
        s.call("insert_pending_sale",
               json{{"sale", sale_json("sale-" + std::to_string(i), 5)}}.dump());
    }
}

void bm_get_pending_sales_dispatcher(benchmark::State& state) {
    store s;
    fill_queue(s);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.call("get_pending_sales", R"({"limit":100})"));
    }
}

void bm_get_pending_sales_raw(benchmark::State& state) {
    store s;
    fill_queue(s);
    for (auto _ : state) {
        sqlite3* db = raw_open(s.file());
        std::vector<kassa::local_sale> sales;
        // Selects the columns in the order of the fields of local_sale, which is filled by
        // position below; changing one order means changing the other. ORDER BY id gives the
        // oldest sale first.
        sqlite3_stmt* q = raw_prepare(
            db,
            "SELECT sale_uuid, timestamp, user_id, device_id, point_id, payment_method, total, "
            "status FROM sales WHERE status IN ('pending','failed') ORDER BY id ASC LIMIT ?1");
        sqlite3_bind_int64(q, 1, 100);
        while (sqlite3_step(q) == SQLITE_ROW) {
            kassa::local_sale sale{col_text(q, 0),
                                   col_text(q, 1),
                                   col_text(q, 2),
                                   col_text(q, 3),
                                   col_text(q, 4),
                                   col_text(q, 5),
                                   sqlite3_column_double(q, 6),
                                   col_text(q, 7),
                                   {}};
            // Runs inside the outer query, one lines query for each sale, so 100 sales mean 100
            // prepares. Both statements can be open on one connection at the same time.
            sqlite3_stmt* l = raw_prepare(
                db,
                "SELECT product_id, name, unit_price, qty FROM sale_lines WHERE sale_uuid = ?1");
            raw_text(l, 1, sale.sale_uuid);
            while (sqlite3_step(l) == SQLITE_ROW) {
                sale.lines.push_back({col_text(l, 0), col_text(l, 1), sqlite3_column_double(l, 2),
                                      sqlite3_column_double(l, 3)});
            }
            sqlite3_finalize(l);
            sales.push_back(std::move(sale));
        }
        sqlite3_finalize(q);
        sqlite3_close_v2(db);
        benchmark::DoNotOptimize(sales);
    }
}

// ---- a year's database -----------------------------------------------------------------------

// A year at a busy till: 200,000 synced sales with 5 lines each, 100 sales waiting (the newest),
// 10,000 cached products. Written once per run, in the tables' layout but without the indexes
// that init_db adds, so that the first start on it can be measured too.
const std::filesystem::path& year_file() {
    // Both statics are made on the first call and last until the program ends, so all benchmarks
    // of a run copy the same file. The directory comes first because the file's initialiser uses
    // it.
    static temp_dir dir("kassa-bench-year");
    static const std::filesystem::path file = [] {
        const auto path = dir.path() / "pos.sqlite";
        sqlite3* db = nullptr;
        check(sqlite3_open(path.c_str(), &db), db);
        // Gives 200,100 sales, of which x = 200001 to 200100 are pending, and 1,000,500 lines.
        // Line i of sale id names product (id * 5 + i) % 10000, so sale 1 has prod-5 to prod-9,
        // and each line refers to one of the products inserted last. That insert names no columns
        // and so depends on their order in the schema. synchronous = OFF holds for this connection
        // only.
        const std::string fill =
            kassa::schema_script() +
            "PRAGMA synchronous = OFF; BEGIN;"
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 200100) "
            "INSERT INTO sales (sale_uuid, timestamp, user_id, device_id, point_id, "
            "payment_method, total, status) SELECT printf('sale-%06d', x), "
            "'2026-03-01T10:00:00.000Z', 'user-17', '5f0c3e0e-8a43-4bb4-9a57-8d2c2f1c0b7e', "
            "'point-3', 'cash', 500.0, CASE WHEN x > 200000 THEN 'pending' ELSE 'synced' END "
            "FROM n;"
            "WITH k(i) AS (VALUES (0), (1), (2), (3), (4)) INSERT INTO sale_lines (sale_uuid, "
            "product_id, name, unit_price, qty) SELECT s.sale_uuid, 'prod-' || ((s.id * 5 + i) "
            "% 10000), 'Товар номер ' || i, 49.9 + i, 1 + i % 3 FROM sales s CROSS JOIN k "
            "ORDER BY s.id, i;"
            "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 9999) "
            "INSERT INTO products SELECT 'prod-' || x, 'SKU-' || (100000 + x), 'Товар ' || "
            "((x * 7919) % 10000), 'Напитки', 10.5 + x % 1000, NULL, '2026-03-01T10:00:00Z' "
            "FROM n;"
            "COMMIT;";
        check(sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr), db);
        // Has to come before the path is handed out: the users copy pos.sqlite alone, and closing
        // the last connection brings anything still in a WAL into that file.
        sqlite3_close_v2(db);
        return path;
    }();
    return file;
}

// A store on a copy of the year's file, started once (the indexes are added then).
struct year_store {
    temp_dir tmp;
    kassa::fixed_app_handle app{tmp.path() / "kg.zelvora.pos"};
    kassa::db_state db;

    year_store() {
        // copy_file does not create directories, so this comes first. The copy must lie at the
        // path init_db opens, and must be there before init_db runs. Working on a copy keeps one
        // benchmark's writes out of the others.
        std::filesystem::create_directories(tmp.path() / "kg.zelvora.pos");
        std::filesystem::copy_file(year_file(), tmp.path() / "kg.zelvora.pos" / "pos.sqlite");
        call("init_db", "{}");
    }
    std::string call(std::string_view name, const std::string& args) {
        auto r = kassa::dispatch_command(name, kassa::json_text{args}, app, db);
        if (!r || !r->ok) {
            throw std::runtime_error(std::string(name) + " failed: " + (r ? r->error() : "?"));
        }
        return r->value_dump();
    }
};

// Each host command on the year's file, as the bridge runs it.
void bm_year_command(benchmark::State& state, const char* name, const char* args) {
    year_store s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.call(name, args));
    }
}

void bm_year_insert_pending_sale(benchmark::State& state) {
    year_store s;
    const std::string tail =
        sale_json("", 5).dump().substr(std::string(R"({"saleUuid":"")").size());
    long n = 0;
    for (auto _ : state) {
        // The prefix "new-" keeps these ids apart from the year's own, which run from sale-000001
        // to sale-200100.
        const std::string args =
            R"({"sale":{"saleUuid":"new-)" + std::to_string(n++) + "\"" + tail + "}";
        benchmark::DoNotOptimize(s.call("insert_pending_sale", args));
    }
}

// The first start of a program that has the indexes on a file that lacks them: init_db builds
// them. Each iteration starts on a fresh copy.
void bm_year_first_start(benchmark::State& state) {
    for (auto _ : state) {
        // Copying is left out of the time. On the first call, so is writing the year's file, which
        // year_file() does then.
        state.PauseTiming();
        temp_dir tmp;
        const auto dir = tmp.path() / "kg.zelvora.pos";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(year_file(), dir / "pos.sqlite");
        kassa::fixed_app_handle app{dir};
        kassa::db_state db;
        state.ResumeTiming();
        auto r = kassa::dispatch_command("init_db", json::object(), app, db);
        if (!r || !r->ok) {
            state.SkipWithError("init_db failed");
            break;
        }
    }
}

// The shift report on the year's file: the open shift holding the whole year (no close yet), then,
// after a close through sale 200,000, that closed shift and the open one of the 100 sales after it.
void bm_year_shift_report(benchmark::State& state, bool closed) {
    year_store s;
    // With "{}" the report is for the open shift. The close goes through id 200000, the last
    // synced sale, and happens before the loop, so it is not timed. Arg 0 then asks for shift 1
    // with its 200,000 sales, arg 1 for the open shift with ids 200001 to 200100.
    std::string args = "{}";
    if (closed) {
        s.call("close_shift", R"({"lastSaleId":200000,"countedCash":0,"closedAt":"t"})");
        args = state.range(0) == 0 ? R"({"shift":1})" : "{}";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.call("get_shift_report", args));
    }
}

}  // namespace

// The argument is not read in this case, since bm_year_shift_report looks at it only after a
// close.
BENCHMARK_CAPTURE(bm_year_shift_report, whole_year_open, false)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_year_shift_report, after_close, true)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_year_command, init_db, "init_db", "{}")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_year_command, get_pending_sales, "get_pending_sales", R"({"limit":100})")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bm_year_command, get_products, "get_products", "{}")
    ->Unit(benchmark::kMicrosecond);
// This sale is already synced in the year's file, so the command meets a synced row from the first
// iteration on.
BENCHMARK_CAPTURE(bm_year_command, mark_sale_synced, "mark_sale_synced",
                  R"({"saleUuid":"sale-000017"})")
    ->Unit(benchmark::kMicrosecond);
// Sale 200050 is one of the 100 that are pending in a fresh copy.
BENCHMARK_CAPTURE(bm_year_command, mark_sale_failed, "mark_sale_failed",
                  R"({"saleUuid":"sale-200050","reason":"HTTP 500"})")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_year_insert_pending_sale)->Unit(benchmark::kMicrosecond);
// Fixed at three, because each iteration needs a new copy of the year's file and that paused work
// would not count towards the library's own choice of a number.
BENCHMARK(bm_year_first_start)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(bm_insert_pending_sale_dispatcher)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_insert_pending_sale_raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_cache_products_dispatcher)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_cache_products_dispatcher_parsed)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_take_catalogue_body)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_cache_products_message)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_cache_products_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_get_pending_sales_dispatcher)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_get_pending_sales_raw)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
