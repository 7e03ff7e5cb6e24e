#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kassa::escpos {

// The bytes of text in code page 866: ASCII as it is, Cyrillic and the rest of the page by its
// table, "×" as "x"; the Kyrgyz letters Ң Ө Ү (either case) as Н О У, the quotes « » „ “ ” as
// '"' (‚ ‘ ’ as "'"), the dashes – — and the minus sign as "-", "…" as "..."; any other character
// (and every control character) as "?".
std::string to_cp866(std::string_view utf8);

// A slip for an ESC/POS printer: reset (ESC @), the drawer pulse (ESC p 0 25 250) when asked,
// code page 866 (ESC t 17), the lines each ended by LF, a feed of four lines (ESC d 4) and a
// partial cut (GS V 1).
std::string encode(const std::vector<std::string>& lines, bool open_drawer);

}  // namespace kassa::escpos
