// module.cpp: the text module's export. Its tables list, in registration
// order, the 13 constants, the 16 text_* globals, the 97 function overloads
// and the four hooks; one loop walks each table.
#include "state.hpp"

namespace text2d {

// The one instance of the state the module's sources share. Its rt member is assigned as the last
// step of the export function below, and the three report helpers dereference it without a test,
// so nothing that may report can run before that step.
State S;

namespace {

struct Constant { const char* name; int32_t value; };
// A global's place in the table is its number: global_name() indexes kGlobals directly, without a
// range check, so g has to be from 0 to kGlobalCount - 1.
struct GlobalInt { const char* name; int32_t initial; };
// One overload of a script function. The argument count is not stored: the export loop derives it
// from signature, so the two cannot drift apart. The flag is 1 only in the rows of load_fnt and
// fnt_load.
struct Function { const char* name; const char* ret; const char* signature; int32_t flag; KrvHandler handler; };

// The alignments are numbered row by row, three to a row: bottom centre is row 2, column 1, so 2 *
// 3 + 1 = 7. The put functions accept 0 to 8 and report anything else, so a further alignment
// needs that bound raised too. The value of all_text, 0, is the identifier for which the property
// writers walk every slot.
constexpr Constant kConstants[] = {
    {"all_fnt", 0},
    {"all_text", 0},
    {"txt_align_topleft", 0},
    {"txt_align_topcenter", 1},
    {"txt_align_topright", 2},
    {"txt_align_left", 3},
    {"txt_align_center", 4},
    {"txt_align_right", 5},
    {"txt_align_bottomleft", 6},
    {"txt_align_bottomcenter", 7},
    {"txt_align_bottomright", 8},
    {"wri_behaviour_new", 1},
    {"wri_behaviour_overwrite", 2},
};

// Same order as enum Global: the start hook looks them up by this table.
constexpr GlobalInt kGlobals[kGlobalCount] = {
    {"text_z", -256},
    {"text_angle", 0},
    {"text_size_x", 100},
    {"text_size_y", 100},
    {"text_shear_x", 0},
    {"text_shear_y", 0},
    {"text_tfmorder", 0},
    {"text_flags", 0},
    {"text_region", 0},
    {"text_fxmode", 0},
    {"text_fxcolor", 0},
    {"text_fxintensity", 0},
    {"text_alpha", 255},
    {"text_destination_file", 0},
    {"text_destination_graph", 0},
    {"text_visible", 1},
};

// Several rows may share a handler, which then has to tell the forms apart by arg_count():
// text_set_fx is listed with two and with four arguments, and h_text_set_fx pops the extra pair
// only when the count is 4. A signature must therefore agree with what its handler pops, in number
// and order. Aliases such as move_text and text_move also share a handler, so their error reports
// carry the same name. Only text_get_value returns "S"; its handler marks the result as a string
// itself.
constexpr Function kFunctions[] = {
    {"load_fnt", "I", "S", 1, h_load_fnt},
    {"load_fnt", "I", "S|S", 1, h_load_fnt},
    {"unload_fnt", "I", "I", 0, h_unload_fnt},
    {"fnt_clone", "I", "I", 0, h_fnt_clone},
    {"fnt_convert_palette", "I", "I|IP|I", 0, h_fnt_convert_palette},
    {"fnt_get_strheight", "I", "I|S", 0, h_fnt_get_strheight},
    {"fnt_get_strwidth", "I", "I|S", 0, h_fnt_get_strwidth},
    {"fnt_load", "I", "S", 1, h_load_fnt},
    {"fnt_load", "I", "S|S", 1, h_load_fnt},
    {"fnt_set_color", "I", "I|I|I|I", 0, h_fnt_set_color},
    {"fnt_set_colour", "I", "I|I|I|I", 0, h_fnt_set_color},
    {"fnt_unload", "I", "I", 0, h_unload_fnt},
    {"write", "I", "I|I|I|I|S", 0, h_write_string},
    {"write", "I", "I|I|I|I|S|I", 0, h_write_string},
    {"write", "I", "I|I|I|I|SBP", 0, h_write_sbyte},
    {"write", "I", "I|I|I|I|SBP|I", 0, h_write_sbyte},
    {"write", "I", "I|I|I|I|BP", 0, h_write_byte},
    {"write", "I", "I|I|I|I|BP|I", 0, h_write_byte},
    {"write", "I", "I|I|I|I|SWP", 0, h_write_sword},
    {"write", "I", "I|I|I|I|SWP|I", 0, h_write_sword},
    {"write", "I", "I|I|I|I|WP", 0, h_write_word},
    {"write", "I", "I|I|I|I|WP|I", 0, h_write_word},
    {"write", "I", "I|I|I|I|IP", 0, h_write_int},
    {"write", "I", "I|I|I|I|IP|I", 0, h_write_int},
    {"write", "I", "I|I|I|I|DWP", 0, h_write_dword},
    {"write", "I", "I|I|I|I|DWP|I", 0, h_write_dword},
    {"write", "I", "I|I|I|I|FP", 0, h_write_float},
    {"write", "I", "I|I|I|I|FP|I", 0, h_write_float},
    {"write", "I", "I|I|I|I|FP|I|I", 0, h_write_float},
    {"write", "I", "I|I|I|I|DP", 0, h_write_double},
    {"write", "I", "I|I|I|I|DP|I", 0, h_write_double},
    {"write", "I", "I|I|I|I|DP|I|I", 0, h_write_double},
    {"write_in_map", "I", "I|V|I", 0, h_write_in_map},
    {"write_int", "I", "I|I|I|I|VP", 0, h_write_int},
    {"write_int", "I", "I|I|I|I|VP|I", 0, h_write_int},
    {"writer_get_behaviour", "I", "", 0, h_writer_get_behaviour},
    {"writer_set_behaviour", "I", "I", 0, h_writer_set_behaviour},
    {"delete_text", "I", "I", 0, h_delete_text},
    {"move_text", "I", "I|I|I", 0, h_text_move},
    {"text_delete", "I", "I", 0, h_delete_text},
    {"text_exists", "I", "I", 0, h_text_exists},
    {"text_fix", "I", "I|I", 0, h_text_fix},
    {"text_get_align", "I", "I", 0, h_text_get_align},
    {"text_get_alpha", "I", "I", 0, h_text_get_alpha},
    {"text_get_angle", "I", "I", 0, h_text_get_angle},
    {"text_get_destination", "I", "I|IP|IP", 0, h_text_get_destination},
    {"text_get_flags", "I", "I", 0, h_text_get_flags},
    {"text_get_fnt", "I", "I", 0, h_text_get_fnt},
    {"text_get_fx", "I", "I|IP|IP|IP", 0, h_text_get_fx},
    {"text_get_height", "I", "I", 0, h_text_get_height},
    {"text_get_pos", "I", "I|IP|IP", 0, h_text_get_pos},
    {"text_get_region", "I", "I", 0, h_text_get_region},
    {"text_get_shear", "I", "I|IP|IP", 0, h_text_get_shear},
    {"text_get_size", "I", "I|IP|IP", 0, h_text_get_size},
    {"text_get_tfmorder", "I", "I", 0, h_text_get_tfmorder},
    {"text_get_type", "I", "I", 0, h_text_get_type},
    {"text_get_value", "S", "I", 0, h_text_get_value},
    {"text_get_visible", "I", "I", 0, h_text_get_visible},
    {"text_get_width", "I", "I", 0, h_text_get_width},
    {"text_get_x", "I", "I", 0, h_text_get_x},
    {"text_get_y", "I", "I", 0, h_text_get_y},
    {"text_get_z", "I", "I", 0, h_text_get_z},
    {"text_is_fixed", "I", "I", 0, h_text_is_fixed},
    {"text_is_locked", "I", "I", 0, h_text_is_locked},
    {"text_lock", "I", "I", 0, h_text_lock},
    {"text_move", "I", "I|I|I", 0, h_text_move},
    {"text_set_alpha", "I", "I|I", 0, h_text_set_alpha},
    {"text_set_angle", "I", "I|I", 0, h_text_set_angle},
    {"text_set_color", "I", "I|I|I", 0, h_text_set_color},
    {"text_set_colour", "I", "I|I|I", 0, h_text_set_color},
    {"text_set_destination", "I", "I|I|I", 0, h_text_set_destination},
    {"text_set_flags", "I", "I|I", 0, h_text_set_flags},
    {"text_set_fx", "I", "I|I", 0, h_text_set_fx},
    {"text_set_fx", "I", "I|I|I|I", 0, h_text_set_fx},
    {"text_set_region", "I", "I|I", 0, h_text_set_region},
    {"text_set_shear", "I", "I|I|I", 0, h_text_set_shear},
    {"text_set_size", "I", "I|I|I", 0, h_text_set_size},
    {"text_set_tfmorder", "I", "I|I", 0, h_text_set_tfmorder},
    {"text_set_visible", "I", "I|I", 0, h_text_set_visible},
    {"text_set_z", "I", "I|I", 0, h_text_set_z},
    {"text_unlock", "I", "I", 0, h_text_unlock},
    {"map_put_text", "I", "I|I|I|I|I|I|I", 0, h_map_put_text},
    {"map_put_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_map_put_text},
    {"map_put_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_map_put_text},
    {"ground_put_text", "I", "I|I|I|I|I", 0, h_ground_put_text},
    {"ground_put_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_ground_put_text},
    {"ground_put_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_ground_put_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I", 0, h_screen_draw_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I|I|I|I", 0, h_screen_draw_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I", 0, h_screen_draw_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_screen_draw_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_screen_draw_text},
    {"screen_draw_text", "I", "I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I|I", 0, h_screen_draw_text},
    {"textlib_get_fntsloaded", "I", "", 0, h_textlib_get_fntsloaded},
    {"textlib_get_textsfixed", "I", "", 0, h_textlib_get_textsfixed},
    {"textlib_get_textslocked", "I", "", 0, h_textlib_get_textslocked},
    {"textlib_get_textswritten", "I", "", 0, h_textlib_get_textswritten},
};
// These counts make an added or dropped row a build error until the number is changed with it.
// kGlobals is sized by kGlobalCount instead: a surplus row does not compile, but a missing one
// would leave a null name at the end.
static_assert(sizeof(kConstants) / sizeof(kConstants[0]) == 13);
static_assert(sizeof(kFunctions) / sizeof(kFunctions[0]) == 97);

// The struct has no name, which is why the export loop takes its elements with auto.
constexpr struct { int32_t kind; KrvHook hook; } kHooks[] = {
    {KRV_HOOK_START, hook_start},
    {KRV_HOOK_FRAME, hook_frame},
    {KRV_HOOK_SCREEN, hook_screen},
    {KRV_HOOK_SHUTDOWN, hook_shutdown},
};

}  // namespace

// The start hook looks the globals up by the names registered here.
const char* global_name(int32_t g) { return kGlobals[g].name; }

// Reports an integer argument and hands back kRefused, so a caller can report and leave in one
// return statement. The position counts arguments from 1. Callers of check_put take 0 as passed,
// so kRefused has to stay non-zero.
int32_t fail(int32_t code, const char* name, int32_t position, int32_t value) {
    S.rt->runtime_error(code, name, 0, position, value);
    return kRefused;
}

// The same for a string argument. The 1 in third place, where fail() passes 0, goes with a value
// that is really a pointer; intptr_t is wide enough to carry it.
int32_t fail_text(int32_t code, const char* name, int32_t position, const char* text) {
    S.rt->runtime_error(code, name, 1, position, reinterpret_cast<intptr_t>(text));
    return kRefused;
}

// Reports without an argument position or value and returns nothing, since its callers differ in
// what they answer: put_text gives 0 after a failed allocation, screen_draw_text gives kRefused.
void report_plain(int32_t code, const char* name) { S.rt->runtime_error(code, name, 0, 0, 0); }

}  // namespace text2d

using namespace text2d;

// Hands the four tables to the host and then fetches the runtime services. The names and
// signatures passed on are string literals, so the pointers stay valid after this function
// returns.
KRV_MODULE_EXPORT int32_t KRV_mod_text2D_MainLibraryExports(ExportRegistry* r) {
    for (const Constant& c : kConstants) r->export_int_constant(c.name, c.value);
    for (const GlobalInt& g : kGlobals) r->export_global_int(g.name, g.initial);
    // Each overload is registered by a call of its own, with the argument count worked out from
    // its signature: "I|I|I|I" stands for four arguments.
    for (const Function& f : kFunctions)
        r->export_function(f.name, f.ret, f.signature, krv_signature_arg_count(f.signature), f.flag, f.handler);
    for (const auto& h : kHooks) r->export_hook(h.kind, h.hook);
    // From here on the handlers can pop pointers, return strings and report errors, all of which
    // go through this pointer.
    S.rt = r->get_runtime_services();
    return 1;
}
