#include "db/catalogue.hpp"

namespace kassa {

void cache_products(db_state& state, const std::vector<product>& products) {
    auto conn = open_connection(state);
    sqlite::transaction tx(conn);
    conn.prepare("DELETE FROM products").run();
    auto insert = conn.prepare(
        "INSERT INTO products (id, sku, name, category, price, photo_url, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& p : products) {
        insert.bind_all(p.id, p.sku, p.name, p.category, p.price, p.photo_url, p.updated_at).run();
    }
    tx.commit();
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
