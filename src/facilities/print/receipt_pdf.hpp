#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kassa::receipt_pdf {

// A page one slip wide: 58 mm for 32 columns, 80 mm for 48, as long as its lines need.
struct page_size {
    double width_pt = 0;
    double height_pt = 0;
};
page_size size_for(std::size_t line_count, int columns);

// The slip's lines (from receipt::lay_out) on one such page, in a monospaced font, as PDF bytes.
// Empty when cairo fails.
std::string render_pdf(const std::vector<std::string>& lines, int columns);

// The same page as a PNG picture at `dots_per_pt` pixels per point; false when it cannot be
// written.
bool write_png(const std::vector<std::string>& lines, int columns, const std::string& path,
               double dots_per_pt);

}  // namespace kassa::receipt_pdf
