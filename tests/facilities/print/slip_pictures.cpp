// Writes the pictures of the sample slip and of a refund's slip for docs/screens: the PDF slip as
// a PNG and the ESC/POS slip rendered as text, at 32 and 48 columns.
//   kassa_slip_pictures <folder>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "facilities/print/escpos.hpp"
#include "facilities/print/receipt_layout.hpp"
#include "facilities/print/receipt_pdf.hpp"
#include "receipt_sample.hpp"

namespace {

// The bytes as the printer prints them: commands in brackets, text from code page 866.
std::string as_text(const std::string& bytes) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP866");
    // Text bytes gather here until a command or the end of the input, so the bracketed commands
    // land between stretches of text in their printed order.
    std::string run;
    auto flush = [&] {
        if (run.empty()) {
            return;
        }
        // A character of code page 866 takes at most three bytes in UTF-8, so four per byte is
        // room enough: 10 bytes reserve 40, and only the part iconv filled is appended.
        std::string converted(run.size() * 4, '\0');
        char* in = run.data();
        std::size_t in_left = run.size();
        char* to = converted.data();
        std::size_t out_left = converted.size();
        iconv(cd, &in, &in_left, &to, &out_left);
        out.append(converted.data(), converted.size() - out_left);
        run.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size()) {
            flush();
            const char op = bytes[i + 1];
            if (op == '@') {
                out += "[ESC @ reset]\n";
                i += 1;
            } else if (op == 'p') {
                out += "[ESC p 0 25 250 cash drawer pulse]\n";
                // The pulse is five bytes, ESC p and three parameters: with i on the ESC, this
                // skips four and the loop's ++i the fifth. After an operation not listed here only
                // the ESC is dropped, and its letter goes on as text.
                i += 4;
            } else if (op == 't') {
                out += "[ESC t 17 code page 866]\n";
                i += 2;
            } else if (op == 'd') {
                out += "[ESC d 4 feed]\n";
                i += 2;
            }
        } else if (c == '\x1d') {
            flush();
            out += "[GS V 1 cut]\n";
            i += 2;
        } else {
            run += c;
        }
    }
    // Text after the last command is still waiting in run, and must be converted before the
    // descriptor is closed.
    flush();
    iconv_close(cd);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kassa_slip_pictures <folder>\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);  // NOLINT: argv is a C array
    for (const auto& [prefix, doc] :
         {std::pair{"slip-", kassa::testing::sample_slip()},
          std::pair{"refund-slip-", kassa::testing::sample_refund_slip()}})
        for (const int columns : {32, 48}) {
            // Both pictures come from this one layout, so their line breaks agree.
            const auto lines = kassa::receipt::lay_out(doc, columns);
            const std::string name = prefix + std::to_string(columns);
            // The unnamed stream closes when the statement ends, so slip-32-escpos.txt is flushed
            // before slip-32-pdf.png is begun.
            std::ofstream(dir / (name + "-escpos.txt"), std::ios::trunc)
                << as_text(kassa::escpos::encode(lines, true));
            if (!kassa::receipt_pdf::write_png(lines, columns, (dir / (name + "-pdf.png")).string(),
                                               3.0)) {
                std::fprintf(stderr, "could not write %s\n", (name + "-pdf.png").c_str());
                // The first PNG that fails ends the run; files already written stay in the folder.
                return 1;
            }
        }
    return 0;
}
