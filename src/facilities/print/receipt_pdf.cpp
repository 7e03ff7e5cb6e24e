/*
 * Draws laid-out lines in black monospace text on a single page as wide as the roll and as long as
 * the lines need. render_pdf() returns the PDF as bytes and write_png() saves the same picture as
 * an image; both take their size from size_for() and share draw(), which works in points.
 */
#include "facilities/print/receipt_pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>

#include "facilities/print/receipt_layout.hpp"

namespace kassa::receipt_pdf {

namespace {

constexpr double pt_per_mm = 72.0 / 25.4;
constexpr double margin_pt = 4 * pt_per_mm;
constexpr double line_pt = 8.5;
// If a character is 0.6 of the size wide, 48 of them take 201.6 pt, within the 204 pt between the
// margins of an 80 mm page.
constexpr double font_pt = 7.0;

void draw(cairo_t* cr, const std::vector<std::string>& lines) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Monospace");
    pango_font_description_set_absolute_size(font, font_pt * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description, so this one can be freed.
    pango_font_description_free(font);
    double y = margin_pt;
    for (const auto& line : lines) {
        // No layout width is set, so Pango does not wrap; a line that is too long runs past the
        // edge.
        pango_layout_set_text(layout, line.c_str(), static_cast<int>(line.size()));
        cairo_move_to(cr, margin_pt, y);
        pango_cairo_show_layout(cr, layout);
        y += line_pt;
    }
    g_object_unref(layout);
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

page_size size_for(std::size_t line_count, int columns) {
    const double width_mm = columns == receipt::narrow_columns ? 58 : 80;
    // Ten lines give two margins of 11.34 pt and 85 pt of text, about 107.7 pt.
    return {width_mm * pt_per_mm, 2 * margin_pt + static_cast<double>(line_count) * line_pt};
}

std::string render_pdf(const std::vector<std::string>& lines, int columns) {
    const page_size size = size_for(lines.size(), columns);
    std::string out;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append, &out, size.width_pt, size.height_pt);
    cairo_t* cr = cairo_create(surface);
    draw(cr, lines);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes the rest of the PDF through append(), so out is complete, and the status
    // final, only after this.
    cairo_surface_finish(surface);
    const bool good = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return good ? out : std::string{};
}

bool write_png(const std::vector<std::string>& lines, int columns, const std::string& path,
               double dots_per_pt) {
    const page_size size = size_for(lines.size(), columns);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(size.width_pt * dots_per_pt)),
        static_cast<int>(std::ceil(size.height_pt * dots_per_pt)));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, dots_per_pt, dots_per_pt);
    // A new image surface starts out black, and black text would not show on it.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    draw(cr, lines);
    cairo_destroy(cr);
    const bool good = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return good;
}

}  // namespace kassa::receipt_pdf
