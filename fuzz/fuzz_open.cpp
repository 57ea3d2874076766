// Fuzz target: arbitrary bytes opened from memory, then everything a
// reader of the file can ask: the log, every record, the format name, the
// peak, full reads as integers and doubles, seeks and rereads.
#include <cmath>
#include <cstring>

#include "harness.hpp"
#include "open_memory.hpp"

using namespace fuzz;

namespace {

// Opens the input bytes from memory and checks the library's answers against each other, since
// arbitrary input has no expected result. The log is checked whether or not the open succeeds; the
// records and then the samples follow on an open handle. Output buffers are sized to what the call
// was told, then checked for writes past the end. The sample checks share one read position, so
// their order matters: each pass starts where the previous call or seek left it.
void check_log(nb_handle h) {
    guarded log(65536);
    const int n = nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), 65536);
    log.check("the log text ran past its buffer");
    const void* nul = std::memchr(log.data(), '\0', 65536);
    if (nul == nullptr) broken("the log text has no NUL");
    if (static_cast<std::size_t>(n) != std::strlen(static_cast<const char*>(log.data())))
        broken("NB_CMD_GET_LOG_TEXT returned a length other than the text's");
    // A small buffer is cut, never overrun.
    guarded small(17);
    // With 17 bytes the text can keep at most 16 characters, because the terminator must still
    // fit.
    nb_command(h, NB_CMD_GET_LOG_TEXT, small.data(), 17);
    small.check("the log text ran past a small buffer");
    if (std::memchr(small.data(), '\0', 17) == nullptr) broken("a cut log text has no NUL");
}

// Fetches one fixed-size record through a buffer of exactly its size, so that a write beyond the
// record falls outside it. The bytes are copied to out even when the command returns 0, so callers
// look at the fields only after a true result.
template <class Record>
bool get_record(nb_handle h, int cmd, Record& out, const char* what) {
    guarded buf(sizeof(Record));
    const int r = nb_command(h, cmd, buf.data(), sizeof(Record));
    buf.check(what);
    std::memcpy(&out, buf.data(), sizeof(Record));
    return r != 0;
}

void check_records(nb_handle h, const nb_info& info) {
    nb_instrument inst;
    if (get_record(h, NB_CMD_GET_INSTRUMENT, inst, "the instrument record ran past its size") &&
        (inst.loop_count < 0 || inst.loop_count > 16))
        broken("the instrument record has more than 16 loops");
    nb_broadcast bext;
    // A reader would use this size to walk the history field, so a value beyond the field would
    // send it out of the record.
    if (get_record(h, NB_CMD_GET_BROADCAST, bext, "the broadcast record ran past its size") &&
        bext.coding_history_size > sizeof bext.coding_history)
        broken("the coding history size is larger than its field");
    nb_cart cart;
    if (get_record(h, NB_CMD_GET_CART, cart, "the cart record ran past its size") &&
        cart.tag_text_size > sizeof cart.tag_text)
        broken("the tag text size is larger than its field");

    // The channel count comes from the input, so it is bounded before it sizes an allocation.
    if (info.channels >= 1 && info.channels <= k_max_channels) {
        guarded map(static_cast<std::size_t>(info.channels) * sizeof(int32_t));
        nb_command(h, NB_CMD_GET_CHANNEL_MAP, map.data(), static_cast<int>(map.size()));
        map.check("the channel map ran past channels entries");
    }
    // A map asked for with a smaller array is cut to it.
    guarded one(sizeof(int32_t));
    nb_command(h, NB_CMD_GET_CHANNEL_MAP, one.data(), sizeof(int32_t));
    one.check("the channel map ran past a one-entry array");

    nb_format_info fi{};
    fi.format = info.format;
    // Walking the whole name, like the strings below, touches every byte up to its NUL, so a bad
    // pointer has a chance to show.
    if (nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, &fi, sizeof fi) && fi.name != nullptr)
        (void)std::strlen(fi.name);
    for (int id = 1; id <= 8; ++id)
        if (const char* s = nb_get_string(h, id)) (void)std::strlen(s);
}

bool get_peak(nb_handle h, double& peak) {
    // Starting from NaN exposes a command that reports success without storing a peak. The test
    // below is written as a negation because NaN fails every comparison.
    peak = std::nan("");
    if (!nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak)) return false;
    if (!(peak >= 0)) broken("the peak is negative or NaN");
    return true;
}

void check_samples(nb_handle h, const nb_info& info) {
    const int ch = info.channels;
    const int64_t known = info.frames;
    double peak1 = 0, peak2 = 0;
    const bool have_peak1 = get_peak(h, peak1);

    const pass_result first = read_int_pass(h, ch, known);
    // A capped pass may have stopped before the end, so the checks that rely on being at the end
    // are skipped.
    if (!first.capped) {
        guarded after(static_cast<std::size_t>(ch) * sizeof(int32_t));
        if (nb_readf_int(h, static_cast<int32_t*>(after.data()), 1) != 0) broken("a read after the end gave frames");
        after.check("a read after the end wrote past its frame");
    }
    // This scan starts from where the integer pass stopped, while the first started at the
    // beginning; the results must still match bit for bit.
    if (have_peak1 && get_peak(h, peak2) && std::memcmp(&peak1, &peak2, sizeof peak1) != 0)
        broken("a second peak scan gave another value");
    if (!first.capped && have_peak1) {
        // The scan keeps the position: still at the end.
        const pass_result rest = read_int_pass(h, ch, known);
        if (rest.frames != 0) broken("the peak scan moved the read position");
    }
    if (nb_seek(h, -1) != -1) broken("a seek to frame -1 was accepted");
    // Everything below rereads the samples, so input that cannot seek back ends here without a
    // complaint. Once this seek has worked, a later failure to reach frame 0 is an error.
    if (nb_seek(h, 0) != 0) return;

    const pass_result doubles = read_double_pass(h, ch, known);
    if (!first.capped && !doubles.capped && doubles.frames != first.frames)
        broken("integer and double reads gave different frame counts");

    if (nb_seek(h, 0) != 0) broken("a second seek to frame 0 failed");
    if (!doubles.capped) {
        // Each channel's peak, read as the double reads were.
        guarded room(static_cast<std::size_t>(ch) * sizeof(double));
        nb_channel_peaks p{};
        p.peaks = static_cast<double*>(room.data());
        p.channels = ch;
        nb_command(h, NB_CMD_READ_CHANNEL_PEAKS, &p, sizeof p);
        room.check("NB_CMD_READ_CHANNEL_PEAKS wrote past the channels");
        // The peaks command starts at frame 0 like the double pass, so the counts are comparable
        // only when that pass was not capped.
        if (p.frames != doubles.frames) broken("the channel peaks read another number of frames than the double reads");
        for (int c = 0; c < ch; ++c)
            if (!(p.peaks[c] >= 0)) broken("a channel peak is negative or NaN");
        if (nb_seek(h, 0) != 0) broken("a seek to frame 0 after the channel peaks failed");
    }
    // Scaling changes the values and not their number, so only the frame counts are compared. It
    // stays off afterwards, and the integer reread must still hash as it did before.
    nb_command(h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    const pass_result units = read_double_pass(h, ch, known);
    if (units.frames != doubles.frames) broken("double reads without scaling gave another frame count");

    if (nb_seek(h, 0) != 0) broken("a third seek to frame 0 failed");
    const pass_result again = read_int_pass(h, ch, known);
    if (again.frames != first.frames || again.hash != first.hash)
        broken("a reread after a seek gave other samples");

    if (!first.capped && first.frames > 0) {
        // With 7 frames, mid is 3 and the tail must hold 4.
        const int64_t mid = first.frames / 2;
        if (nb_seek(h, mid) != mid) broken("a seek inside the samples failed");
        const pass_result tail = read_int_pass(h, ch, known);
        if (tail.frames != first.frames - mid) broken("a read after a seek gave the wrong number of frames");
        // The limit is tested only when the declared frame count agrees with the frames actually
        // read.
        if (known == first.frames && nb_seek(h, known + 1) != -1) broken("a seek past the end was accepted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    nb_info info{};
    nb_handle h = nb::open_memory(data, size, &info);
    if (h == nullptr) {
        // After a failed open there is no handle, so the log and the error text are asked for with
        // a null one.
        check_log(nullptr);
        if (nb_strerror(nullptr) == nullptr) broken("nb_strerror(NULL) is null after a failed open");
        return 0;
    }
    if (info.channels < 1) broken("a file opened with no channels");
    if (info.frames < 0) broken("a file opened with a negative frame count");
    check_log(h);
    check_records(h, info);
    // Files with more channels than the limit still have their log and records checked, but skip
    // the sample passes, whose buffers grow with the channel count.
    if (info.channels <= k_max_channels) check_samples(h, info);
    (void)nb_strerror(h);
    nb_close(h);
    return 0;
}
