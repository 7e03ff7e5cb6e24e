/*
 * Keeps the product list and its validators in SQLite. Each public function that takes the state
 * works on a connection of its own, and the writes take effect only when their transaction
 * commits. Both ways of changing the products here clear the validators in that same transaction,
 * so new validators have to be stored after the products, not before. Reading goes through
 * visit_products, on which get_products builds its copies.
 */
#include "db/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace kassa {

namespace {

// At most this much of the file is mapped for reading the catalogue (a year of sales makes a file
// of about 180 MB; the catalogue's pages lie anywhere in it).
constexpr std::int64_t catalogue_mmap_bytes = 256LL * 1024 * 1024;

sqlite::connection open_writer_connection(db_state& state) {
    auto conn = open_connection(state);
    // A negative cache_size counts KiB instead of pages, so 65536 here means 64 MiB whatever the
    // page size.
    conn.execute_batch("PRAGMA cache_size = -" + std::to_string(catalogue_writer_cache_kib));
    return conn;
}

// Empties the table inside the writer's transaction, then prepares the insert.
sqlite::statement empty_and_prepare_insert(sqlite::connection& conn) {
    // The old rows go before the first insert; otherwise a product present in both lists would
    // collide with its own earlier row on the primary key.
    conn.prepare("DELETE FROM products").run();
    conn.prepare("DELETE FROM catalogue_validators").run();
    return conn.prepare(
        "INSERT INTO products (id, sku, name, category, price, photo_url, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

}  // namespace

// The members are built in the order the class declares them and destroyed in reverse: the
// statement goes first, then the transaction, and the connection they both use goes last.
// Reordering the fields would break this.
product_cache_writer::product_cache_writer(db_state& state)
    : conn_(open_writer_connection(state)), tx_(conn_), insert_(empty_and_prepare_insert(conn_)) {}

// This is a plain INSERT, so a second product with the same id fails on the primary key instead of
// replacing the first.
void product_cache_writer::add(const product& p) {
    insert_.bind_all(p.id, p.sku, p.name, p.category, p.price, p.photo_url, p.updated_at).run();
}

void product_cache_writer::commit() {
    tx_.commit();
}

// An exception from add() skips the commit, and the previous catalogue stays. An empty list
// commits an empty cache.
void cache_products(db_state& state, const std::vector<product>& products) {
    product_cache_writer writer(state);
    for (const auto& p : products) {
        writer.add(p);
    }
    writer.commit();
}

void update_cached_products(db_state& state, const std::vector<const product*>& put,
                            const std::vector<std::string>& gone) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    conn.prepare("DELETE FROM catalogue_validators").run();
    // Removals run before the writes, so an id that is in both `gone` and `put` ends up in the
    // table.
    auto remove = conn.prepare("DELETE FROM products WHERE id = ?1");
    for (const std::string& id : gone) {
        remove.bind_all(id).run();
    }
    // OR REPLACE deletes the row holding the same id and inserts the new one, so all seven columns
    // come from `put`.
    auto write = conn.prepare(
        "INSERT OR REPLACE INTO products (id, sku, name, category, price, photo_url, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const product* p : put) {
        write.bind_all(p->id, p->sku, p->name, p->category, p->price, p->photo_url, p->updated_at)
            .run();
    }
    tx.commit();
}

void visit_products(db_state& state, const std::function<void(const product_view&)>& each,
                    const std::function<void(std::size_t)>& expect) {
    auto conn = open_connection(state);
    // The whole table is read: from the file's pages mapped into memory rather than copied into
    // the connection's page cache. A fresh program's first read of 10,000 products took half the
    // time this way.
    conn.execute_batch("PRAGMA mmap_size = " + std::to_string(catalogue_mmap_bytes));
    if (expect) {
        auto count = conn.prepare("SELECT count(*) FROM products");
        if (count.step()) {
            // Clamped at zero before the cast, since a negative number would turn into a huge
            // size_t.
            expect(static_cast<std::size_t>(std::max<std::int64_t>(count.integer(0), 0)));
        }
    }
    auto stmt = conn.prepare(
        "SELECT id, sku, name, category, price, photo_url, updated_at FROM products ORDER BY "
        "name");
    while (stmt.step()) {
        // Column by column, in order: a bad value is reported by its first column.
        product_view p;
        p.id = stmt.text_view(0);
        p.sku = stmt.text_view(1);
        p.name = stmt.text_view(2);
        p.category = stmt.text_view(3);
        p.price = stmt.real(4);
        p.photo_url = stmt.optional_text_view(5);
        p.updated_at = stmt.text_view(6);
        each(p);
    }
}

std::vector<product> get_products(db_state& state) {
    std::vector<product> out;
    visit_products(state, [&out](const product_view& p) {
        // The texts are copied because the views stop being valid when this callback returns.
        out.push_back(product{std::string(p.id), std::string(p.sku), std::string(p.name),
                              std::string(p.category), p.price,
                              p.photo_url ? std::optional<std::string>(*p.photo_url) : std::nullopt,
                              std::string(p.updated_at)});
    });
    return out;
}

void create_catalogue_validators(sqlite::connection& conn) {
    conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS catalogue_validators (point_id TEXT NOT NULL, etag TEXT, "
        "last_modified TEXT);");
}

std::optional<catalogue_validators> get_catalogue_validators(db_state& state) {
    auto conn = open_connection(state);
    auto stmt = conn.prepare(
        "SELECT point_id, etag, last_modified FROM catalogue_validators ORDER BY rowid LIMIT 1");
    // No row means that no validators are kept. A row with a NULL etag or last_modified still
    // counts, and that field is simply left unset.
    if (!stmt.step()) {
        return std::nullopt;
    }
    catalogue_validators v;
    v.point_id = std::string(stmt.text_view(0));
    if (auto etag = stmt.optional_text_view(1)) {
        v.etag = std::string(*etag);
    }
    if (auto last_modified = stmt.optional_text_view(2)) {
        v.last_modified = std::string(*last_modified);
    }
    return v;
}

// The delete and the insert share a transaction, so another connection sees either the old set or
// the new one, not a gap between them.
void set_catalogue_validators(db_state& state, const std::optional<catalogue_validators>& v) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    conn.prepare("DELETE FROM catalogue_validators").run();
    if (v) {
        conn.prepare(
                "INSERT INTO catalogue_validators (point_id, etag, last_modified) VALUES (?1, ?2, "
                "?3)")
            .bind_all(v->point_id, v->etag, v->last_modified)
            .run();
    }
    tx.commit();
}

}  // namespace kassa
