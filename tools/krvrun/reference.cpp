// reference.cpp: reads the embedded docs/reference files once: a module's
// lines "name(CODE param, ...) -> RESULT" and the errors file's "CODE meaning".
#include "reference.hpp"

#include <cstdlib>
#include <map>
#include <sstream>

namespace krvrun {
namespace {

// Drops a trailing '\r' as well, so files with CRLF line ends read the same; tabs are kept.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One overload line; false when it does not read.
bool read_entry(std::string_view line, ReferenceEntry& e) {
    size_t open = line.find('('), close = line.rfind(')'), arrow = line.rfind("->");
    // The order must be name, '(', ')', "->". An arrow before the last ')' is refused, and so is a
    // line that starts with '('.
    if (open == 0 || open == std::string_view::npos || close == std::string_view::npos || close < open ||
        arrow == std::string_view::npos || arrow < close)
        return false;
    e.name = std::string(trim(line.substr(0, open)));
    e.ret = std::string(trim(line.substr(arrow + 2)));
    std::string_view params = trim(line.substr(open + 1, close - open - 1));
    while (!params.empty()) {
        size_t comma = params.find(',');
        std::string_view p = trim(params.substr(0, comma));
        size_t space = p.find(' ');
        if (space == std::string_view::npos) return false;
        if (!e.signature.empty()) e.signature += '|';
        e.signature += p.substr(0, space);
        e.params.emplace_back(trim(p.substr(space + 1)));
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
    }
    return !e.name.empty() && !e.ret.empty();
}

struct Reference {
    std::vector<ModuleReference> modules;
    std::map<int64_t, std::string> errors;
};

const Reference& reference() {
    // Built on the first call and constant from then on, so the pointers and references handed out
    // below stay valid while the program runs.
    static const Reference r = [] {
        Reference out;
        for (size_t k = 0; k < kReferenceTextCount; ++k) {
            std::string name = kReferenceTexts[k].name;
            std::istringstream in(kReferenceTexts[k].text);
            std::string line;
            ModuleReference m;
            m.module = name;
            // Blank and comment lines are counted too, so the numbers kept in entries and problems
            // match the file.
            for (int number = 1; std::getline(in, line); ++number) {
                std::string_view l = trim(line);
                if (l.empty()) continue;
                if (l[0] == '#') {
                    // The first comment is "# module: what it holds."
                    if (number == 1 && l.find(": ") != std::string_view::npos) m.summary = l.substr(l.find(": ") + 2);
                    continue;
                }
                if (name == "errors") {
                    char* end = nullptr;
                    // strtoll needs a terminated string, which a view does not promise.
                    std::string text(l);
                    long long code = std::strtoll(text.c_str(), &end, 10);
                    // A space must follow the number: "12 meaning" is stored under 12, and other
                    // lines are skipped without a report. If a code is repeated, the later line
                    // wins.
                    if (end != text.c_str() && *end == ' ') out.errors[code] = std::string(trim(end));
                    continue;
                }
                ReferenceEntry e;
                e.line = number;
                // A line that does not read is left out and the rest still load; just the first
                // such line of a module is kept in `problem`.
                if (read_entry(l, e)) m.entries.push_back(std::move(e));
                else if (m.problem.empty()) m.problem = name + ".txt:" + std::to_string(number) + ": not name(CODE param, ...) -> RESULT";
            }
            if (name != "errors") out.modules.push_back(std::move(m));
        }
        return out;
    }();
    return r;
}

}  // namespace

const std::vector<ModuleReference>& module_references() { return reference().modules; }

const ModuleReference* module_reference(std::string_view module) {
    for (const ModuleReference& m : reference().modules) {
        if (m.module == module) return &m;
    }
    return nullptr;
}

const ReferenceEntry* reference_entry(std::string_view module, std::string_view name, std::string_view signature) {
    const ModuleReference* m = module_reference(module);
    if (!m) return nullptr;
    for (const ReferenceEntry& e : m->entries) {
        // The name alone is not enough, since overloads share it; `signature` must be in the
        // joined form read_entry() builds, such as "I|I".
        if (e.name == name && e.signature == signature) return &e;
    }
    return nullptr;
}

std::string show_entry(const ReferenceEntry& e) {
    std::string out = e.name + "(";
    size_t from = 0;
    for (size_t k = 0; k < e.params.size(); ++k) {
        // Steps through the codes alongside the names. For the last code there is no bar and the
        // length runs past the end, which substr cuts short. This relies on read_entry() storing
        // as many codes as names: a further name would make substr throw.
        size_t bar = e.signature.find('|', from);
        out += (k ? ", " : "") + e.signature.substr(from, bar - from) + " " + e.params[k];
        from = bar == std::string::npos ? bar : bar + 1;
    }
    return out + ") -> " + e.ret;
}

std::string error_meaning(int64_t code) {
    auto it = reference().errors.find(code);
    return it == reference().errors.end() ? "" : it->second;
}

}  // namespace krvrun
