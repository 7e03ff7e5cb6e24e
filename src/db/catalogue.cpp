#include "db/catalogue.hpp"

namespace kassa {

namespace {

// Empties the table inside the writer's transaction, then prepares the insert.
sqlite::statement empty_and_prepare_insert(sqlite::connection& conn) {
    conn.prepare("DELETE FROM products").run();
    return conn.prepare(
        "INSERT INTO products (id, sku, name, category, price, photo_url, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

}  // namespace

product_cache_writer::product_cache_writer(db_state& state)
    : conn_(open_connection(state)), tx_(conn_), insert_(empty_and_prepare_insert(conn_)) {}

void product_cache_writer::add(const product& p) {
    insert_.bind_all(p.id, p.sku, p.name, p.category, p.price, p.photo_url, p.updated_at).run();
}

void product_cache_writer::commit() {
    tx_.commit();
}

void cache_products(db_state& state, const std::vector<product>& products) {
    product_cache_writer writer(state);
    for (const auto& p : products) {
        writer.add(p);
    }
    writer.commit();
}

std::vector<product> get_products(db_state& state) {
    auto conn = open_connection(state);
    auto stmt = conn.prepare(
        "SELECT id, sku, name, category, price, photo_url, updated_at FROM products ORDER BY "
        "name");
    std::vector<product> out;
    while (stmt.step()) {
        product p;
        p.id = stmt.text(0);
        p.sku = stmt.text(1);
        p.name = stmt.text(2);
        p.category = stmt.text(3);
        p.price = stmt.real(4);
        p.photo_url = stmt.optional_text(5);
        p.updated_at = stmt.text(6);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kassa
