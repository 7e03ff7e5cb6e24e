// The store-file reader and writer: any file text, and any entries (built from the bytes, with
// invalid UTF-8 and non-finite numbers too).
//
// Properties: reading never fails and always gives an object; the text written for what was read
// reads back to the same entries and is written again to the same text; the writer never throws,
// even for entries no JSON text can spell, and what it writes always reads back as an object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "facilities/store/store_facility.hpp"
#include "fuzz_check.hpp"
#include "json_builder.hpp"

using kassa::json;

namespace {

void check_round_trip(const json& entries) {
    const std::string text = kassa::store_file_text(entries);
    const json again = kassa::read_store_text(text);
    kassa::fuzz::check(again.is_object(), "a written file reads as an object");
    if (kassa::fuzz::spellable(entries)) {
        kassa::fuzz::check(again == entries, "written entries read back the same");
        kassa::fuzz::check(kassa::store_file_text(again) == text, "written text is a fixed point");
    } else {
        // Replaced bytes may make two keys one; nothing is ever made up.
        kassa::fuzz::check(again.size() <= entries.size(), "no entry made up");
    }
}

}  // namespace

// First byte: even -> the rest is a file's text; odd -> the rest builds the entries.
// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1U) == 0) {
        const json entries = kassa::read_store_text(
            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        kassa::fuzz::check(entries.is_object(), "reading gives an object");
        check_round_trip(entries);
    } else {
        FuzzedDataProvider bytes(data + 1, size - 1);
        json entries = json::object();
        while (bytes.remaining_bytes() > 0) {
            const std::string key = bytes.ConsumeRandomLengthString(24);
            entries[key] = kassa::fuzz::build_json(bytes, {});
        }
        check_round_trip(entries);
    }
    return 0;
}
