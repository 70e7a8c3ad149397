// streams.cpp: script files over the host's file layer: fopen and the 256
// slots behind the odd identifiers, unit-scaled reads and writes, lines and
// characters, positions, and whole-variable save and load.
//
// Transfers into or out of a script variable never pass its end when the
// host can tell its size (RuntimeServices.variable_size): a request longer
// than the variable moves what fits and is judged a short transfer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "file.hpp"

namespace krv_file {
namespace {

bool valid_mode_chars(const char* mode) {
    return std::strspn(mode, "rwa+z") == std::strlen(mode);
}

// The open code of a mode string, 0 when its first character is none of r, w, a.
int32_t mode_code(const char* m) {
    struct Codes { int32_t plain, plus, plus_z, z; };
    Codes c;
    switch (m[0]) {
        case 'r': c = {KRV_MODE_R, KRV_MODE_RP, KRV_MODE_RZ, KRV_MODE_RZ}; break;
        case 'w': c = {KRV_MODE_W, KRV_MODE_WP, KRV_MODE_WZ, KRV_MODE_WZ}; break;
        case 'a': c = {KRV_MODE_A, KRV_MODE_A, KRV_MODE_APZ, KRV_MODE_AZ}; break;
        default: return 0;
    }
    if (m[1] == '+') return m[2] == 'z' ? c.plus_z : c.plus;
    return m[1] == 'z' ? c.z : c.plain;
}

// `keyed`: the four-argument form, whose key must be a text. A key the host
// gives as null (a raw value that is no text) is refused like a bad type:
// opening the file without a key would read or write it unenciphered.
int32_t open_stream(const char* name, const char* mode, const char* type, bool keyed, const char* key) {
    if (!mode) mode = "";
    if (!type) type = "";
    if (!valid_mode_chars(mode)) {
        report(166, "FOPEN", 1, 2, reinterpret_cast<intptr_t>(mode));
        return kRefused;
    }
    if (type[0] != 'b' && type[0] != 't') {
        report(166, "FOPEN", 1, 3, reinterpret_cast<intptr_t>(type));
        return kRefused;
    }
    if (keyed && !key) {
        report(166, "FOPEN", 1, 4, reinterpret_cast<intptr_t>(""));
        return kRefused;
    }
    if (mod.open_count == kSlotCount) {
        report(169, "FOPEN", 0, 0, 0);
        return kRefused;
    }
    int32_t code = mode_code(mode);
    if (code == 0) {  // "", "+r", "zw": no mode to open with
        report(166, "FOPEN", 1, 2, reinterpret_cast<intptr_t>(mode));
        return kRefused;
    }
    if (!name) return 0;
    int k = 0;
    while (mod.slots[k].file) ++k;  // open_count < 256, so a slot is free
    HostFile* f = fs().open(name, code, type[0] == 'b' ? 1 : 0, key);
    if (!f) return 0;
    mod.slots[k] = {f, 2 * k + 1};
    ++mod.open_count;
    return 2 * k + 1;
}

// Units of a transfer the variable can take: count when it fits (or its size
// is unknown), fewer when it is shorter, 0 for a negative count; also kept
// within the host's 32-bit byte counts.
int32_t units_that_fit(const void* variable, int32_t count, int32_t unit) {
    int64_t n = std::max(count, 0);
    int64_t bytes = variable_bytes(variable);
    if (bytes >= 0) n = std::min<int64_t>(n, bytes / unit);
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX / unit));
}

int32_t not_open(const char* function, int32_t position, int32_t id) {
    report(170, function, 0, position, id);
    return give(kRefused);
}

// The decimal text of a number in the result buffer, as a string result.
int32_t give_number_text(int32_t value) {
    char* out = rt().result_string_buffer();
    rt().mark_string_result();
    std::snprintf(out, 256, "%d", value);
    return give_text(out);
}

int32_t transfer_write(void* variable, int32_t count, HostFile* f) {
    int32_t unit = mod.unit_bytes;
    int32_t fit = units_that_fit(variable, count, unit);
    int32_t w = fit > 0 ? fs().write(variable, unit, fit, flag_of(f), f) : 0;
    // A gzip stream's write is judged by w <= 0, yet fewer items than asked
    // for is a short write too (a host that counts such a stream in bytes
    // answers at least count).
    bool failed = fit < count || (f->kind == 0 ? w != count : w <= 0 || w < count);
    if (failed) {
        report(124, "FWRITE", 0, w, count);
        return 0;
    }
    return 1;
}

int32_t transfer_read(void* variable, int32_t count, int32_t id, HostFile* f) {
    int32_t unit = mod.unit_bytes;
    int32_t fit = units_that_fit(variable, count, unit);
    int64_t want = static_cast<int64_t>(fit) * unit;
    int32_t b = fit > 0 ? fs().read(variable, 1, static_cast<int32_t>(want), flag_of(f), f) : 0;
    int64_t got_units = (static_cast<int64_t>(b) + unit - 1) / unit;
    bool failed = fit < count || (f->kind == 0 ? got_units < count : b <= 0);
    if (failed) {
        report(127, "FREAD", 0, 3, id);
        return 0;
    }
    if (f->kind == 0 && b < want)  // the last unit came in part
        std::memset(static_cast<char*>(variable) + b, 0, static_cast<size_t>(want - b));
    return 1;
}

// Characters the string variable behind a raw value can hold. A host that
// cannot tell is trusted only for the text already there.
int32_t capacity_of(int32_t raw, const char* text) {
    if (rt().string_has_capacity && rt().string_has_capacity(raw))
        return std::min(rt().string_capacity(raw), INT32_MAX - 1);  // the terminator is added to it
    int64_t bytes = variable_bytes(text);
    if (bytes >= 1) return static_cast<int32_t>(std::min<int64_t>(bytes - 1, INT32_MAX - 1));
    return static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX - 1));
}

// The old file survives every failure: the new one is written beside it and
// takes its name only when complete (replace_file). A file that cannot be
// made or renamed is error 123; a short write or a failed close, 124 with
// the units written and requested, as fwrite reports it.
int32_t save_variable(const char* name, void* variable, int32_t count) {
    prepare_unit();
    int32_t unit = mod.unit_bytes;
    int32_t fit = units_that_fit(variable, count, unit);
    Replaced r = name ? replace_file(name, variable, unit, fit) : Replaced{Replaced::How::NotCreated};
    switch (r.how) {
        case Replaced::How::Done:
            return r.items >= count ? 1 : 0;  // a variable shorter than count is saved whole, and says so
        case Replaced::How::NotWritten:
            report(124, "SAVE", 0, r.items, count);
            return 0;
        case Replaced::How::NotCreated:
        case Replaced::How::NotRenamed:
            break;
    }
    report(123, "SAVE", 1, 1, reinterpret_cast<intptr_t>(name ? name : ""));
    return 0;
}

int32_t load_variable(const char* name, void* variable) {
    prepare_unit();
    HostFile* f = name ? fs().open(name, KRV_MODE_R, 1, nullptr) : nullptr;
    if (!f) {
        report(126, "LOAD", 1, 1, reinterpret_cast<intptr_t>(name ? name : ""));
        return 0;
    }
    int32_t unit = mod.unit_bytes;
    fs().seek(f, 0, SEEK_END);
    int64_t n = std::max<int64_t>(fs().tell(f), 0);
    fs().seek(f, 0, SEEK_SET);
    int64_t m = n / unit;
    int32_t fit = units_that_fit(variable, static_cast<int32_t>(std::min<int64_t>(m, INT32_MAX)), unit);
    int32_t g = fit > 0 ? fs().read(variable, unit, fit, 0, f) : 0;
    fs().close(f);
    if (g == m) return 1;
    report(127, "LOAD", 1, 1, reinterpret_cast<intptr_t>(name));
    return 0;
}

}  // namespace

int32_t h_fopen() {
    int32_t n = rt().arg_count();
    const char* key = n >= 4 ? rt().pop_string() : nullptr;
    const char* type = n >= 3 ? rt().pop_string() : "b";
    const char* mode = rt().pop_string();
    const char* name = rt().pop_string();
    return give(open_stream(name, mode, type, n >= 4, key));
}

int32_t h_fwrite() {
    int32_t id = rt().pop_int();
    int32_t count = rt().pop_int();
    void* variable = rt().pop_pointer();
    prepare_unit();  // the unit is fixed up before the identifier is judged
    HostFile* f = file_of(id);
    if (!f) return not_open("FWRITE", 3, id);
    return give(transfer_write(variable, count, f));
}

int32_t h_fread() {
    int32_t id = rt().pop_int();
    int32_t count = rt().pop_int();
    void* variable = rt().pop_pointer();
    prepare_unit();
    HostFile* f = file_of(id);
    if (!f) return not_open("FREAD", 3, id);
    return give(transfer_read(variable, count, id, f));
}

int32_t h_fgetc() {
    int32_t id = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FGETC", 1, id);
    int32_t c = fs().getc(f);
    return give(c > 0 ? c : 0);
}

int32_t h_fgethandle() {
    int32_t id = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FGETC", 1, id);
    return give(krv_raw_from_ptr(f));
}

int32_t h_fgets() {
    int32_t id = rt().pop_int();
    int32_t raw = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FGETS", 2, id);
    char* text = usable_text(raw);
    if (!text) return give(kRefused);  // a character code is no variable to read into
    int32_t capacity = capacity_of(raw, text);
    if (!fs().gets(text, capacity + 1, flag_of(f), f)) return give(0);
    if (char* nl = std::strchr(text, '\n')) *nl = '\0';  // a carriage return before it stays
    return give_text(text);
}

int32_t h_fputc() {
    int32_t id = rt().pop_int();
    int32_t c = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FPUTC", 2, id);
    int32_t r = fs().putc(c, f);
    if (r <= 0) {
        report(124, "FPUTC", 0, 2, id);
        return give(0);
    }
    return give(r);
}

// Hands back the host's puts result as decimal text ("12", "-1").
int32_t h_fputs() {
    int32_t id = rt().pop_int();
    int32_t raw = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FPUTS", 2, id);
    const char* text = usable_text(raw);
    if (!text) return give(kRefused);
    int32_t flag = flag_of(f);
    int32_t r = fs().puts(text, flag, f);
    // The newline goes with the same flag, so keyed files read back whole
    // lines; a line that lost its newline failed like any short write.
    if (r >= 0 && fs().puts("\n", flag, f) < 0) r = -1;
    if (r < 0) report(124, "FPUTS", 0, 2, id);
    return give_number_text(r);
}

int32_t h_ftell() {
    int32_t id = rt().pop_int();
    prepare_unit();
    HostFile* f = file_of(id);
    if (!f) return not_open("FTELL", 1, id);
    return give(units_up(fs().tell(f), mod.unit_bytes));
}

int32_t h_fseek() {
    int32_t whence = rt().pop_int();
    int32_t offset = rt().pop_int();
    int32_t id = rt().pop_int();
    prepare_unit();
    HostFile* f = file_of(id);
    if (!f) return not_open("FSEEK", 1, id);
    int64_t bytes = static_cast<int64_t>(offset) * mod.unit_bytes;
    return give(fs().seek(f, bytes, whence) == 0 ? 1 : 0);
}

int32_t h_flush() { return give(mod.open_count); }

int32_t h_flength() {
    int32_t id = rt().pop_int();
    prepare_unit();
    HostFile* f = file_of(id);
    if (!f) return not_open("FLENGTH", 1, id);
    int64_t p = fs().tell(f);
    fs().seek(f, 0, SEEK_END);
    int64_t n = fs().tell(f);
    fs().seek(f, p, SEEK_SET);
    return give(units_up(n, mod.unit_bytes));
}

int32_t h_feof() {
    int32_t id = rt().pop_int();
    HostFile* f = file_of(id);
    if (!f) return not_open("FEOF", 1, id);
    return give(fs().eof(f));
}

int32_t h_fclose() {
    int32_t id = rt().pop_int();
    if (id == 0) return give(close_all_files());  // all_file
    HostFile* f = file_of(id);
    if (!f) return not_open("FCLOSE", 1, id);
    int32_t r = fs().close(f);
    --mod.open_count;
    mod.slots[id >> 1] = FileSlot{};
    return give(r == 0 ? 1 : 0);
}

int32_t h_save() {
    int32_t count = rt().pop_int();
    void* variable = rt().pop_pointer();
    const char* name = rt().pop_string();
    return give(save_variable(name, variable, count));
}

int32_t h_load() {
    void* variable = rt().pop_pointer();
    const char* name = rt().pop_string();
    return give(load_variable(name, variable));
}

}  // namespace krv_file
