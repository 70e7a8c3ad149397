// help.cpp: what a session tells its user about the modules: help from the
// reference of docs/reference, the meanings of error codes, the warning for a
// text passed where a number goes, and the words the REPL completes.

#include "interpreter.hpp"
#include "reference.hpp"

#include <algorithm>

namespace krvrun {

void Session::help(const Statement& s) {
    if (s.name.empty()) {
        out_ << "statements: TYPE name [= value], string name[N] [= value], name = value, f(args),\n"
                "  print a, b; expect a OP b; expect error N; frame [N]; spawn [type [father]];\n"
                "  current P; global name [= value]; local P.member [= value]; screen WxH[xD];\n"
                "  shot FILE; audio OUT; load MODULE; help [MODULE|NAME]; describe CODE; quit; exit [N]\n"
                "values: 1 0x1F 1.5f 1.5 \"text\" \"${SCRIPT_DIR}/f\" 'A' &var var @temp(\"t\") @raw(N) @main @current\n"
                "modules:";
        std::vector<std::string> modules;
        for (const krv::Registration& r : host_.registrations()) {
            if (r.kind == krv::Registration::Kind::Function &&
                std::find(modules.begin(), modules.end(), r.module) == modules.end())
                modules.push_back(r.module);
        }
        for (const std::string& m : modules) out_ << " " << m;
        if (modules.empty()) out_ << " none loaded yet";
        out_ << "\nhelp MODULE lists a module's functions, help NAME a function's overloads.\n";
        return;
    }
    std::vector<const krv::Registration*> mine = host_.registrations_of(s.name);
    if (!mine.empty()) {  // a module
        if (const ModuleReference* m = module_reference(s.name)) out_ << s.name << ": " << m->summary << std::endl;
        for (const krv::Registration* r : mine) {
            if (r->kind != krv::Registration::Kind::Function) continue;
            const ReferenceEntry* e = reference_entry(r->module, r->name, r->signature);
            out_ << "  " << (e ? show_entry(*e) : r->name + "(" + r->signature + ") -> " + r->ret) << std::endl;
        }
        return;
    }
    std::vector<const krv::Registration*> found = host_.overloads(s.name);
    // A constant or a global is told for what it is, with its value.
    if (found.empty()) {
        if (std::optional<Value> c = constant(s.name)) {
            out_ << s.name << ": a constant, " << kind_name(*c) << " " << format(*c) << std::endl;
            return;
        }
        if (const GlobalInfo* g = global_info(s.name)) {
            static const char* kKinds[] = {"an int", "an int array", "a character array", "a string array"};
            out_ << s.name << ": a global, " << kKinds[static_cast<int>(g->kind)];
            if (g->kind == GlobalInfo::Kind::IntArray) out_ << " of " << g->count;
            if (g->kind == GlobalInfo::Kind::Chars) out_ << " of " << g->count << " bytes";
            out_ << "; read it with global " << s.name << std::endl;
            return;
        }
    }
    if (found.empty()) {
        if (module_reference(s.name)) script_error("module " + s.name + " is not loaded (load " + s.name + ")");
        std::string hint = suggestion(s.name, true);
        for (const ModuleReference& m : module_references()) {
            if (hint.empty() && edit_distance(s.name, m.module, 2) <= 2) hint = " (did you mean " + m.module + "?)";
        }
        script_error("unknown function or module " + s.name + hint);
    }
    for (const krv::Registration* o : found) {
        const ReferenceEntry* e = reference_entry(o->module, o->name, o->signature);
        out_ << (e ? show_entry(*e) : s.name + "(" + o->signature + ") -> " + o->ret) << "  [" << o->module << "]"
             << std::endl;
    }
}

void Session::describe_error(const Statement& s) {
    std::string meaning = error_meaning(s.code);
    if (meaning.empty()) script_error("no module raises runtime error " + std::to_string(s.code) + " that the docs know of");
    out_ << "runtime error " << s.code << ": " << meaning << std::endl;
}

// A text fits an int parameter (its address travels as the int), which is
// what a module wants where it reads a text from an int slot (the docs name
// such a parameter text, string, name, path or *_text), and a mistake
// anywhere else: sqrt("16") is the square root of an address.
void Session::warn_texts_for_numbers(const std::string& name, const std::string& signature,
                                     const std::vector<Value>& values) {
    const krv::Registration* chosen = nullptr;
    for (const krv::Registration* o : host_.overloads(name)) {
        if (o->signature == signature) chosen = o;
    }
    const ReferenceEntry* doc = chosen ? reference_entry(chosen->module, name, signature) : nullptr;
    if (!doc) return;  // a module the docs do not describe: nothing to tell by
    size_t from = 0;
    for (size_t k = 0; k < values.size() && k < doc->params.size(); ++k) {
        size_t bar = signature.find('|', from);
        std::string code = signature.substr(from, bar - from);
        from = bar == std::string::npos ? signature.size() : bar + 1;
        const std::string& param = doc->params[k];
        bool takes_text = param == "text" || param == "string" || param == "name" || param == "path" ||
                          (param.size() > 5 && param.compare(param.size() - 5, 5, "_text") == 0);
        if (values[k].is_text() && (code == "I" || code == "F" || code == "D") && !takes_text) {
            warn("argument " + std::to_string(k + 1) + " of " + name + " is a string, where " + show_entry(*doc) +
                 " takes a number (" + param + "); its address would go as the number");
        }
    }
}

std::vector<std::string> Session::words() {
    std::vector<std::string> out = {"print", "expect", "error", "frame", "spawn", "current", "global", "local",
                                    "screen", "shot", "load", "audio", "help", "describe", "quit", "exit", "sbyte",
                                    "byte", "short", "word", "int", "dword", "float", "double", "string"};
    for (const krv::Registration& r : host_.registrations()) {
        if (r.kind == krv::Registration::Kind::Function) out.push_back(r.name);
    }
    if (host_.started()) global_info("");  // builds the tables of constants and globals, once the modules are in
    for (const auto& [n, v] : constants_) out.push_back(n);
    for (const auto& [n, g] : globals_) out.push_back(n);
    for (const auto& [n, v] : vars_) out.push_back(n);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> Session::modules() const {
    std::vector<std::string> out;
    for (const krv::Registration& r : host_.registrations()) {
        if (std::find(out.begin(), out.end(), r.module) == out.end()) out.push_back(r.module);
    }
    return out;
}

}  // namespace krvrun
