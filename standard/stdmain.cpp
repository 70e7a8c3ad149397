// stdmain.cpp: the standard module's export. Its tables are the list of what
// the module gives every script program, in registration order: constants,
// globals, the per-process structure "reserved", per-process variables,
// functions, the start hook and the setting.
#include "stdmain.hpp"

#include <iterator>

namespace stdmain {

Module mod;

namespace {

struct IntName { const char* name; int32_t value; };
struct FunctionRow { const char* name; const char* ret; const char* signature;
                     int32_t args; int32_t flag; KrvHandler handler; };

constexpr IntName kConstants[] = {
    // compiler options; the host's compiler gives them their meaning
    {"_max_process", 0}, {"_extended_conditions", 1}, {"_simple_conditions", 2},
    {"_case_sensitive", 3}, {"_ignore_errors", 4}, {"_free_sintax", 5},
    {"_no_check", 6}, {"_no_strfix", 7}, {"_no_optimization", 8},
    {"_no_range_check", 9}, {"_no_id_check", 10}, {"_no_null_check", 11},
    {"_use_cstyle_matrix", 12}, {"_use_cstyle_conditions", 13},
    {"_use_cstyle_operators", 14}, {"_use_cstyle_sizeof", 15}, {"_use_cstyle", 16},
    {"_use_always_int2string_conversions", 17},
    {"c_0", 1}, {"c_1", 2}, {"c_2", 4}, {"c_3", 8}, {"c_4", 16},
    {"c_5", 32}, {"c_6", 64}, {"c_7", 128}, {"c_8", 256}, {"c_9", 512},
    {"null", 0}, {"true", 1}, {"false", 0},
    {"min_sbyte", -128}, {"max_sbyte", 127}, {"min_byte", 0}, {"max_byte", 255},
    {"min_short", -32768}, {"max_short", 32767}, {"min_word", 0}, {"max_word", 65535},
    {"min_int", INT32_MIN}, {"max_int", INT32_MAX},
    {"min_dword", 0}, {"max_dword", -1},  // constants are signed: all 32 bits set
    {"all_process", -1},
    {"s_kill", 0}, {"s_wakeup", 1}, {"s_sleep", 2}, {"s_freeze", 3},
    {"s_kill_tree", 100}, {"s_wakeup_tree", 101}, {"s_sleep_tree", 102}, {"s_freeze_tree", 103},
    {"s_behaviour_unknown", -1}, {"s_behaviour_ignore", 0}, {"s_behaviour_receive", 1},
    {"_p_wait", 0}, {"_p_nowait", 1},
    {"os_windows", 0}, {"os_linux", 1}, {"os_macos", 2}, {"os_ios", 3}, {"os_android", 4},
};

constexpr IntName kGlobals[] = {{"max_process_time", 500}, {"argc", 0}};

// The host's run-time state of each process; the layout is ProcessData's.
constexpr IntName kReserved[] = {
    {"process_id", 0}, {"id_scan", 0}, {"process_type", 0}, {"type_scan", 0},
    {"status", KRV_STATUS_ALIVE}, {"parameters", 0}, {"param_offset", 0},
    {"program_index", 0}, {"stack_pointer", 0}, {"is_executed", 0}, {"is_painted", 0},
    {"m8_object", -1}, {"old_ctype", 0}, {"frame_percent", 0},
    {"box_x0", 0}, {"box_y0", 0}, {"box_x1", 0}, {"box_y1", 0},
    {"f_count", 0}, {"caller_id", 0}, {"param_size", 0}, {"instance_pointer", 0},
};

constexpr IntName kLocals[] = {
    {"father", 0}, {"son", 0}, {"bigbro", 0}, {"smallbro", 0},
    {"priority", 0}, {"ctype", 0}, {"cnumber", 0},
};

// Flag 1 marks the calls that block the script thread.
constexpr FunctionRow kFunctions[] = {
    {"exists", "I", "I", 1, 0, exists},
    {"get_id", "I", "I", 1, 0, get_id},
    {"get_type", "I", "I", 1, 0, get_type},
    {"let_me_alone", "I", "", 0, 0, let_me_alone},
    {"signal", "I", "I|I", 2, 0, signal},
    {"signal_get_behaviour", "I", "I|I", 2, 0, signal_get_behaviour},
    {"signal_set_behaviour", "I", "I|I|I", 3, 0, signal_set_behaviour},
    {"ignore_error", "I", "I", 1, 0, ignore_error},
    {"system", "I", "S", 1, 1, system},
    {"exec", "I", "I|S|S", 3, 1, exec},
    {"getenv", "S", "S", 1, 0, getenv},
    {"get_os", "I", "", 0, 0, get_os},
    {"exit", "I", "S|I", 2, 0, exit},
};

static_assert(std::size(kConstants) == 62);
static_assert(std::size(kReserved) * sizeof(int32_t) == offsetof(ProcessData, father));
static_assert((std::size(kReserved) + std::size(kLocals)) * sizeof(int32_t) == sizeof(ProcessData));
static_assert(std::size(kFunctions) == 13);

constexpr int32_t kSetting = 65536;

void start() {
    // Each build answers the code of its own platform (os_linux here), so
    // that scripts can tell where they run; os_windows is the fallback.
#if defined(__ANDROID__)
    mod.os_code = 4;
#elif defined(__APPLE__)
    mod.os_code = 2;
#elif defined(__linux__)
    mod.os_code = 1;
#else
    mod.os_code = 0;
#endif
    for (int32_t& code : mod.ignored) code = 0;
    mod.ignored_count = 0;
    mod.rt->ignored_errors = mod.ignored;
    mod.rt->ignored_error_count = &mod.ignored_count;
}

}  // namespace
}  // namespace stdmain

KRV_MODULE_EXPORT int32_t KRV_mod_stdmain_MainLibraryExports(ExportRegistry* r) {
    using namespace stdmain;
    for (const IntName& c : kConstants) r->export_int_constant(c.name, c.value);
    for (const IntName& g : kGlobals) r->export_global_int(g.name, g.value);
    r->export_global_string_array("argv");
    r->begin_local_struct("reserved", 1);
    for (const IntName& m : kReserved) r->export_member_int(m.name, m.value);
    r->end_struct();
    for (const IntName& l : kLocals) r->export_local_int(l.name, l.value);
    for (const FunctionRow& f : kFunctions)
        r->export_function(f.name, f.ret, f.signature, f.args, f.flag, f.handler);
    r->export_hook(KRV_HOOK_START, start);
    r->export_setting(kSetting);
    mod.rt = r->get_runtime_services();
    return 1;
}
