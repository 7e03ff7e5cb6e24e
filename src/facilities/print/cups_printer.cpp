#include "facilities/print/cups_printer.hpp"

#include <cups/cups.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace kassa::cups_print {

namespace {

using namespace std::chrono_literals;

// How often the job's state is asked for while waiting for it.
constexpr auto poll_interval = 100ms;
// The time the withdrawal of a job may take beyond the deadline, whatever the stop. At the stop it
// is shorter: a request in flight then may hold on for up to a second (libcups waits that long for
// a first answer before it asks whether to go on), and the two together stay well within 2 s.
constexpr auto cancel_grace = 1s;
constexpr auto cancel_grace_at_stop = 500ms;

struct wait_limit {
    clock::time_point deadline;
    const stop_signal* stop = nullptr;  // none: only the deadline ends the wait
};

// Called by libcups while a request waits on the server: 1 waits on, 0 gives up.
int keep_waiting(http_t* /*http*/, void* data) {
    const auto* limit = static_cast<const wait_limit*>(data);
    const bool stopped = limit->stop != nullptr && limit->stop->is_set();
    return stopped || clock::now() >= limit->deadline ? 0 : 1;
}

struct http_closer {
    void operator()(http_t* http) const noexcept { httpClose(http); }
};
using http_ptr = std::unique_ptr<http_t, http_closer>;

struct dest_closer {
    void operator()(cups_dest_t* dest) const noexcept { cupsFreeDests(1, dest); }
};
using dest_ptr = std::unique_ptr<cups_dest_t, dest_closer>;

struct info_closer {
    void operator()(cups_dinfo_t* info) const noexcept { cupsFreeDestInfo(info); }
};
using info_ptr = std::unique_ptr<cups_dinfo_t, info_closer>;

struct ipp_closer {
    void operator()(ipp_t* ipp) const noexcept { ippDelete(ipp); }
};
using ipp_ptr = std::unique_ptr<ipp_t, ipp_closer>;

std::string option(const cups_dest_t& dest, const char* name) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value == nullptr ? std::string{} : std::string(value);
}

int milliseconds_left(clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    return left.count() < 1 ? 1 : static_cast<int>(left.count());
}

std::string last_error() {
    const char* text = cupsLastErrorString();
    return text == nullptr || *text == '\0' ? std::string("ошибка CUPS") : std::string(text);
}

struct job_state {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;
};

std::optional<job_state> ask_job(http_t* http, const std::string& printer_uri, int job_id) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printer_uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static constexpr std::array<const char*, 2> wanted{"job-state", "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(wanted.size()), nullptr, wanted.data());
    const ipp_ptr response(cupsDoRequest(http, request, "/"));
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        return std::nullopt;
    }
    job_state out;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM)) {
        out.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response.get(), "job-printer-state-message", IPP_TAG_TEXT)) {
        if (const char* text = ippGetString(a, 0, nullptr)) {
            out.message = text;
        }
    }
    return out;
}

// Withdraws a job from the scheduler, on a connection of its own (the job's may be in the middle
// of an answer that was given up on) and within `grace`, which no stop cuts short. The
// request is posted here rather than through cupsDoRequest, whose first wait for an answer is a
// fixed second.
void withdraw(const cups_dest_t& dest, int job_id, const stop_signal& stop) {
    const auto grace = stop.is_set() ? cancel_grace_at_stop : cancel_grace;
    wait_limit limit{clock::now() + grace, nullptr};
    int never = 0;
    const http_ptr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                     1, milliseconds_left(limit.deadline), &never));
    if (!http) {
        return;
    }
    httpSetTimeout(http.get(), 0.1, keep_waiting, &limit);
    const ipp_ptr request(ippNewRequest(IPP_OP_CANCEL_JOB));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 option(dest, "printer-uri-supported").c_str());
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    httpClearFields(http.get());
    httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http.get(), ippLength(request.get()));
    if (httpPost(http.get(), "/jobs/") != 0) {
        return;
    }
    ipp_state_t state = IPP_STATE_IDLE;
    do {
        state = ippWrite(http.get(), request.get());
    } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    if (state == IPP_STATE_ERROR) {
        return;
    }
    // The scheduler acts on the request once it has it all; its answer is read so that the
    // connection closes cleanly, within what is left of the time.
    http_status_t status = HTTP_STATUS_CONTINUE;
    do {
        status = httpUpdate(http.get());
    } while (status == HTTP_STATUS_CONTINUE);
    if (status == HTTP_STATUS_OK) {
        const ipp_ptr response(ippNew());
        ippRead(http.get(), response.get());
    }
}

}  // namespace

int columns_for(std::string_view kassa_columns, std::string_view media) {
    if (kassa_columns == "32") {
        return 32;
    }
    if (kassa_columns == "48") {
        return 48;
    }
    // The first number in the media name between 50 and 90 is taken as the roll width in mm
    // ("om_roll_58_203.2x3276mm", "X58MMY210MM", "Custom.80x200mm", "roll_max_80x3276mm").
    for (std::size_t i = 0; i < media.size();) {
        if (std::isdigit(static_cast<unsigned char>(media[i])) == 0) {
            ++i;
            continue;
        }
        int value = 0;
        while (i < media.size() && std::isdigit(static_cast<unsigned char>(media[i])) != 0) {
            value = value > 1000 ? value : value * 10 + (media[i] - '0');
            ++i;
        }
        if (value >= 50 && value <= 90) {
            return value < 70 ? 32 : 48;
        }
        // Skip a decimal part ("203.2").
        if (i + 1 < media.size() && media[i] == '.' &&
            std::isdigit(static_cast<unsigned char>(media[i + 1])) != 0) {
            ++i;
            while (i < media.size() && std::isdigit(static_cast<unsigned char>(media[i])) != 0) {
                ++i;
            }
        }
    }
    return 48;
}

namespace {

// What the facility needs to know of the destination: its kind and its width.
destination describe(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
    destination chosen;
    chosen.name = dest->name;
    chosen.raw = option(*dest, "printer-make-and-model") == "Local Raw Printer";
    std::string media = option(*dest, "media");
    if (media.empty() && info != nullptr) {
        // A queue with a driver may name its default media only in its capabilities.
        cups_size_t size{};
        if (cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0) {
            media = static_cast<const char*>(size.media);
        }
    }
    chosen.columns = columns_for(option(*dest, "kassa-columns"), media);
    return chosen;
}

// Creates the job and sends the document as its only one; the job id, or 0 with the reason.
int submit(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const std::string& title,
           const made_document& doc, const stop_signal& stop, std::string& reason) {
    int job_id = 0;
    if (cupsCreateDestJob(http, dest, info, &job_id, title.c_str(), 0, nullptr) >
            IPP_STATUS_OK_CONFLICTING ||
        job_id <= 0) {
        reason = last_error();
        return 0;
    }
    if (cupsStartDestDocument(http, dest, info, job_id, title.c_str(), doc.format.c_str(), 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(http, doc.bytes.data(), doc.bytes.size()) != HTTP_STATUS_CONTINUE ||
        cupsFinishDestDocument(http, dest, info) > IPP_STATUS_OK_CONFLICTING) {
        reason = last_error();
        withdraw(*dest, job_id, stop);
        return 0;
    }
    return job_id;
}

// Waits for the job to end; a job still going at the deadline or at the stop is withdrawn.
result wait_for(http_t* http, cups_dest_t* dest, int job_id, const wait_limit& limit) {
    const std::string printer_uri = option(*dest, "printer-uri-supported");
    std::string message;
    while (!limit.stop->is_set()) {
        if (auto state = ask_job(http, printer_uri, job_id)) {
            if (!state->message.empty()) {
                message = state->message;
            }
            if (state->state == IPP_JSTATE_COMPLETED) {
                return {true, false, {}};
            }
            if (state->state == IPP_JSTATE_CANCELED || state->state == IPP_JSTATE_ABORTED) {
                return {false, false, message.empty() ? std::string("задание отменено") : message};
            }
        }
        if (clock::now() + poll_interval >= limit.deadline) {
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    // Too late, or the program is ending: a slip printed minutes (or a night) after the sale only
    // confuses, and a cash one opens the drawer with nobody there.
    withdraw(*dest, job_id, *limit.stop);
    return {false, false, "принтер не ответил вовремя"};
}

}  // namespace

result print(std::string_view title, const std::function<made_document(const destination&)>& make,
             clock::time_point deadline, session& run) {
    wait_limit limit{deadline, &run.stop};
    // No scheduler to talk to: no printer set up on this machine, unless one answered earlier.
    const auto unreachable = [&run]() -> result {
        if (run.scheduler_answered.load()) {
            return {false, false, "CUPS не отвечает"};
        }
        return {false, true, {}};
    };
    const http_ptr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                     1, milliseconds_left(deadline), run.stop.connect_cancel()));
    if (!http) {
        return run.stop.is_set() ? result{false, false, "CUPS не ответил вовремя"} : unreachable();
    }
    httpSetTimeout(http.get(), 0.1, keep_waiting, &limit);
    const dest_ptr dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
    if (!dest) {
        if (run.stop.is_set() || clock::now() >= deadline) {
            return {false, false, "CUPS не ответил вовремя"};
        }
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
            return unreachable();
        }
        run.scheduler_answered = true;  // and told there is no default destination
        return {false, true, {}};
    }
    run.scheduler_answered = true;
    const info_ptr info(cupsCopyDestInfo(http.get(), dest.get()));
    const made_document doc = make(describe(http.get(), dest.get(), info.get()));
    if (doc.bytes.empty()) {
        return {false, false, "не удалось подготовить документ"};
    }
    std::string reason;
    const int job_id =
        submit(http.get(), dest.get(), info.get(), std::string(title), doc, run.stop, reason);
    if (job_id == 0) {
        return {false, false, std::move(reason)};
    }
    return wait_for(http.get(), dest.get(), job_id, limit);
}

}  // namespace kassa::cups_print
