// values.cpp: script values handed to calls, printed and compared.

#include "values.hpp"

#include <cmath>
#include <cstdio>

namespace krvrun {

// Turns script values into call arguments and call results back into script values, then prints
// and compares them. The kind tag drives it all: it picks the argument type that to_arg builds,
// the printed form, and which comparison applies. A result from from_result can go straight into
// another call, into format or into compare, which reports a pair it cannot compare by throwing
// through script_error.
std::string kind_name(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Double: return "double";
    case Value::Kind::Text: return "string literal";
    case Value::Kind::Temp: return "string";
    case Value::Kind::Raw: return "raw value";
    case Value::Kind::NullText: return "no text";
    case Value::Kind::StrVar: return "string variable";
    case Value::Kind::Pointer: return "address";
    }
    return "value";
}

krv::Arg to_arg(const Value& v) {
    switch (v.kind) {
    // Going through uint32_t keeps the low 32 bits, so a dword of 4294967295 is handed over as -1.
    case Value::Kind::Int: return krv::Arg(static_cast<int32_t>(static_cast<uint32_t>(v.i)));
    case Value::Kind::Float: return krv::Arg(v.f);
    case Value::Kind::Double: return krv::Arg(v.d);
    case Value::Kind::Text: return krv::Arg(v.text.c_str());
    case Value::Kind::Temp: return krv::Arg(krv::TempText{v.text});
    case Value::Kind::Raw:
    // A result that was no text goes back in as the same raw integer, not as an empty string.
    case Value::Kind::NullText: return krv::Arg(krv::RawValue{static_cast<int32_t>(static_cast<uint32_t>(v.i))});
    case Value::Kind::StrVar: return krv::Arg(v.var);
    case Value::Kind::Pointer: return v.pointer;
    }
    return krv::Arg(0);
}

Value from_result(const krv::CallResult& r) {
    switch (r.type) {
    case 'F': return Value::of_float(r.f);
    case 'D': return Value::of_double(r.d);
    case 'S': {
        // The integer is kept so that the value still prints and compares as a number.
        if (r.null_text) {
            Value v = Value::of_int(r.i);
            v.kind = Value::Kind::NullText;
            return v;
        }
        return Value::of_text(r.s, Value::Kind::Temp);
    }
    default: return Value::of_int(r.i);
    }
}

namespace {

std::string format_real(double d) {
    char buf[40];
    // %g keeps six significant digits: 1234567.0 prints as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

int64_t pointer_value(const krv::Arg& a) {
    return std::visit([](const auto& p) -> int64_t {
        using T = std::decay_t<decltype(p)>;
        // const char* is left out because it is text, not a variable's address; it yields 0 like
        // the other non-address alternatives.
        if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, const char*>) {
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p));
        } else if constexpr (std::is_same_v<T, krv::AnyPointer>) {
            return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p.address));
        } else {
            return 0;
        }
    }, a);
}

// Three-way result of a comparison, tested against the operator.
bool holds(int order, const std::string& op) {
    if (op == "==") return order == 0;
    if (op == "!=") return order != 0;
    if (op == "<") return order < 0;
    if (op == "<=") return order <= 0;
    if (op == ">") return order > 0;
    // Any other operator lands here as >=, so compare must deal with ~= before calling.
    return order >= 0;
}

double real(const Value& v) {
    if (v.kind == Value::Kind::Float) return v.f;
    if (v.kind == Value::Kind::Double) return v.d;
    return static_cast<double>(v.i);
}

}  // namespace

std::string format(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Float: return format_real(v.f);
    case Value::Kind::Double: return format_real(v.d);
    case Value::Kind::Text:
    case Value::Kind::Temp:
    case Value::Kind::StrVar: return v.text_view();
    case Value::Kind::Pointer: return std::to_string(pointer_value(v.pointer));
    default: return std::to_string(v.i);
    }
}

std::string show(const Value& v) {
    return v.is_text() ? quoted(v.text_view()) : format(v);
}

bool compare(const Value& a, const std::string& op, const Value& b) {
    if (a.is_text() && b.is_text()) {
        if (op == "~=") script_error("~= compares numbers, not strings");
        // Byte order, so "B" sorts before "a".
        int order = a.text_view().compare(b.text_view());
        return holds(order, op);
    }
    // "No text" equals no string; only == and != make sense for it.
    if ((a.kind == Value::Kind::NullText && b.is_text()) || (b.kind == Value::Kind::NullText && a.is_text())) {
        if (op == "==") return false;
        if (op == "!=") return true;
        script_error("cannot order no text against a string; use == or !=");
    }
    if (!a.is_number() || !b.is_number()) {
        script_error("cannot compare " + kind_name(a) + " with " + kind_name(b));
    }
    bool reals = a.kind == Value::Kind::Float || a.kind == Value::Kind::Double ||
                 b.kind == Value::Kind::Float || b.kind == Value::Kind::Double;
    if (op == "~=") {
        double x = real(a), y = real(b);
        // Needed for equal infinities, whose difference is NaN and would fail the test below.
        if (x == y) return true;
        // The tolerance scales with the larger magnitude: 1000000 and 1000001 match, but nothing
        // except zero matches zero.
        return std::fabs(x - y) <= 1e-6 * std::fmax(std::fabs(x), std::fabs(y));
    }
    if (reals) {
        double x = real(a), y = real(b);
        // NaN is neither less nor greater, so the three-way result below would be 0 and make it
        // equal to everything.
        if (std::isnan(x) || std::isnan(y)) return op == "!=";
        return holds(x < y ? -1 : (x > y ? 1 : 0), op);
    }
    // Compared in 64 bits: 4294967295 and -1 differ here, though to_arg hands both over as -1.
    return holds(a.i < b.i ? -1 : (a.i > b.i ? 1 : 0), op);
}

}  // namespace krvrun
