// registry.cpp: the math module's export. Its two tables are the module's
// script-visible surface: 8 constants and 116 overloads, in registration
// order, walked by one loop each.
#include "handlers.hpp"

#include <bit>
#include <iterator>

namespace krvmath {
namespace {

// One row of the constant table, a tagged value: kind says which of i, f and d counts, and the
// rows leave the other two at zero.
struct Constant {
    const char* name;
    // Tested for 'I' and 'F' only; whatever else stands here is exported from d, so a mistyped
    // letter compiles and exports the wrong field.
    char kind;  // 'I', 'F' or 'D'
    int32_t i;
    float f;
    // Kept apart from f so that pi_double reaches scripts with the full value of kPi, the same one
    // to_radians and from_radians use.
    double d;
};

// Int, float and double constants interleave in this order.
const Constant kConstants[] = {
    {"pi", 'I', 180000, 0, 0},
    {"pi_float", 'F', 0, std::bit_cast<float>(0x40490FDAu), 0},  // one ulp below the nearest single
    {"pi_double", 'D', 0, 0, kPi},
    {"FIX_8", 'I', 8, 0, 0},
    {"FIX_16", 'I', 16, 0, 0},
    {"FIX_24", 'I', 24, 0, 0},
    {"math_degree_unit", 'I', 0, 0, 0},
    {"math_radian_unit", 'I', 1, 0, 0},
};

// One row per overload, so a name recurs with different signatures. The handler has a fixed type
// without parameters, so the compiler cannot check it against ret and signature; whoever edits a
// row has to keep the three in step.
struct Function {
    const char* name;
    // Has to match the ret() overload the handler ends in, not its argument type: the classify
    // handlers pop a float or a double but push an int, hence "I" beside "F" or "D".
    const char* ret;
    // Parameter codes in script order, parted by bars. The handler must pop the same types in the
    // same number; pop_args takes them from the last to the first.
    const char* signature;
    KrvHandler handler;
};

// For example, hypot with "F|F" runs binary<float, fn::hypot>, which pops two floats, computes in
// double and pushes a float, hence "F". min_i, max_i and their float and double counterparts each
// stand in two rows, so a change to one of them affects both argument counts.
const Function kFunctions[] = {
    {"abs", "I", "I", abs_i},
    {"abs", "F", "F", unary<float, fn::fabs>},
    {"abs", "D", "D", unary<double, fn::fabs>},
    {"exp", "F", "F", unary<float, fn::exp>},
    {"exp", "D", "D", unary<double, fn::exp>},
    {"frexp", "F", "F|IP", frexp_f},
    {"frexp", "D", "D|IP", frexp_d},
    {"ldexp", "F", "F|I", ldexp_f},
    {"ldexp", "D", "D|I", ldexp_d},
    {"log", "F", "F", unary<float, fn::log>},
    {"log", "D", "D", unary<double, fn::log>},
    {"log", "F", "F|F", log_base_f},
    {"log", "D", "D|D", log_base_d},
    {"log2", "F", "F", log2_f},
    {"log2", "D", "D", log2_d},
    {"log10", "F", "F", unary<float, fn::log10>},
    {"log10", "D", "D", unary<double, fn::log10>},
    {"modf", "F", "F|FP", modf_f},
    {"modf", "D", "D|DP", modf_d},
    {"pow", "I", "I|I", pow_i},
    {"pow", "F", "F|F", binary<float, fn::pow>},
    {"pow", "D", "D|I", pow_di},
    {"pow", "D", "D|D", binary<double, fn::pow>},
    {"sqrt", "I", "I", sqrt_i},
    {"sqrt", "F", "F", unary<float, fn::sqrt>},
    {"sqrt", "D", "D", unary<double, fn::sqrt>},
    {"rand", "I", "I|I", rand_i},
    {"rand", "F", "F|F", rand_f},
    {"rand", "D", "D|D", rand_d},
    {"rand_seed", "I", "I", rand_seed_i},
    {"cos", "I", "I", cos_i},
    {"cos", "F", "F", cos_f},
    {"cos", "D", "D", cos_d},
    {"sin", "I", "I", sin_i},
    {"sin", "F", "F", sin_f},
    {"sin", "D", "D", sin_d},
    {"tan", "I", "I", tan_i},
    {"tan", "F", "F", tan_f},
    {"tan", "D", "D", tan_d},
    {"acos", "I", "I", acos_i},
    {"acos", "F", "F", acos_f},
    {"acos", "D", "D", acos_d},
    {"asin", "I", "I", asin_i},
    {"asin", "F", "F", asin_f},
    {"asin", "D", "D", asin_d},
    {"atan", "I", "I", atan_i},
    {"atan", "F", "F", atan_f},
    {"atan", "D", "D", atan_d},
    {"atan2", "I", "I|I", atan2_i},
    {"atan2", "F", "F|F", atan2_f},
    {"atan2", "D", "D|D", atan2_d},
    {"cosh", "F", "F", unary<float, fn::cosh>},
    {"cosh", "D", "D", unary<double, fn::cosh>},
    {"sinh", "F", "F", unary<float, fn::sinh>},
    {"sinh", "D", "D", unary<double, fn::sinh>},
    {"tanh", "F", "F", unary<float, fn::tanh>},
    {"tanh", "D", "D", unary<double, fn::tanh>},
    {"ceil", "F", "F", unary<float, fn::ceil>},
    {"ceil", "D", "D", unary<double, fn::ceil>},
    {"floor", "F", "F", unary<float, fn::floor>},
    {"floor", "D", "D", unary<double, fn::floor>},
    {"hypot", "F", "F|F", binary<float, fn::hypot>},
    {"hypot", "D", "D|D", binary<double, fn::hypot>},
    {"copysign", "I", "I|I", copysign_i},
    {"copysign", "F", "F|F", binary<float, fn::copysign>},
    {"copysign", "D", "D|D", binary<double, fn::copysign>},
    {"isfinite", "I", "F", classify<float, fn::isfinite>},
    {"isfinite", "I", "D", classify<double, fn::isfinite>},
    {"isinfinite", "I", "F", classify<float, fn::isinf>},
    {"isinfinite", "I", "D", classify<double, fn::isinf>},
    {"isnan", "I", "F", classify<float, fn::isnan>},
    {"isnan", "I", "D", classify<double, fn::isnan>},
    {"get_distx", "I", "I|I", get_distx_i},
    {"get_disty", "I", "I|I", get_disty_i},
    {"fget_angle", "I", "I|I|I|I", fget_angle_i},
    {"fget_dist", "I", "I|I|I|I", fget_dist_i},
    {"near_angle", "I", "I|I|I", near_angle_i},
    {"near_value", "I", "I|I|I", near_value_i},
    {"near_value", "F", "F|F|F", near_value_f},
    {"near_value", "D", "D|D|D", near_value_d},
    {"itofix", "I", "I|I", itofix_i},
    {"fixtoi", "I", "I|I", fixtoi_i},
    {"ftofix", "I", "F|I", ftofix_i},
    {"fixtof", "F", "I|I", fixtof_f},
    {"dtofix", "I", "D|I", dtofix_i},
    {"fixtod", "D", "I|I", fixtod_d},
    {"degtomil", "I", "I", degtomil_i},
    {"degtomil", "F", "F", degtomil_f},
    {"degtomil", "D", "D", degtomil_d},
    {"miltodeg", "I", "I", miltodeg_i},
    {"miltodeg", "F", "F", miltodeg_f},
    {"miltodeg", "D", "D", miltodeg_d},
    {"degtorad", "F", "F", degtorad_f},
    {"degtorad", "D", "D", degtorad_d},
    {"radtodeg", "F", "F", radtodeg_f},
    {"radtodeg", "D", "D", radtodeg_d},
    {"min", "I", "I|I", min_i},
    {"min", "F", "F|F", min_f},
    {"min", "D", "D|D", min_d},
    {"min", "I", "I|I|I", min_i},
    {"min", "F", "F|F|F", min_f},
    {"min", "D", "D|D|D", min_d},
    {"mid", "I", "I|I|I", mid_i},
    {"mid", "F", "F|F|F", mid_f},
    {"mid", "D", "D|D|D", mid_d},
    {"max", "I", "I|I", max_i},
    {"max", "F", "F|F", max_f},
    {"max", "D", "D|D", max_d},
    {"max", "I", "I|I|I", max_i},
    {"max", "F", "F|F|F", max_f},
    {"max", "D", "D|D|D", max_d},
    {"imod", "I", "I|I", imod_i},
    {"fmod", "F", "F|F", binary<float, fn::fmod>},
    {"fmod", "D", "D|D", binary<double, fn::fmod>},
    {"mathlib_get_angleunit", "I", "", get_angleunit},
    {"mathlib_set_angleunit", "I", "I", set_angleunit},
};
// Stops the build when a row is added or dropped without changing the number; it does not notice a
// handler paired with the wrong signature.
static_assert(std::size(kFunctions) == 116, "the module registers 116 overloads");

}  // namespace

}  // namespace krvmath

// The module's entry point: it only registers and stores the services pointer, computing nothing
// itself. Names, signatures and handlers are string literals and functions, so the pointers handed
// over stay valid while the module is loaded.
KRV_MODULE_EXPORT int32_t KRV_mod_math2D_MainLibraryExports(ExportRegistry* registry) {
    using namespace krvmath;
    for (const Constant& c : kConstants) {
        if (c.kind == 'I') registry->export_int_constant(c.name, c.i);
        else if (c.kind == 'F') registry->export_float_constant(c.name, c.f);
        else registry->export_double_constant(c.name, c.d);
    }
    // The argument count is derived from the signature instead of being stored in the row, so the
    // two cannot disagree.
    for (const Function& f : kFunctions)
        registry->export_function(f.name, f.ret, f.signature, krv_signature_arg_count(f.signature), 0, f.handler);
    // Registered here, not run. Until start_hook has run, g is all zeros: int_cos(0) would give 0
    // instead of 1000, and rand_int(1, 6) would give 1 on every call, because zero
    // multiply-with-carry words stay zero.
    registry->export_hook(KRV_HOOK_START, start_hook);
    // rt is null up to this line, and pop, ret and report all go through it, so no handler may run
    // earlier. start_hook does not use rt, so it does not depend on this assignment.
    rt = registry->get_runtime_services();
    return 1;
}
