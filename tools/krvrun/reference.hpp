// reference.hpp: the reference a user reads in the runner: the parameter
// names and results of every module function, and what each runtime error
// code means, both from the files of docs/reference that the build embeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krvrun {

// One embedded file: its name ("text2D", "errors") and text.
struct ReferenceText {
    const char* name;
    const char* text;
};
extern const ReferenceText kReferenceTexts[];
extern const size_t kReferenceTextCount;

// One overload as the docs list it.
struct ReferenceEntry {
    std::string name;
    std::string signature;            // parameter codes joined by '|', as registered
    std::vector<std::string> params;  // one name a code
    std::string ret;
    int line = 0;                     // in its file
};

// A module's file: its one-line description and its overloads in order.
struct ModuleReference {
    std::string module;
    std::string summary;
    std::vector<ReferenceEntry> entries;
    std::string problem;  // a line that does not read, "FILE:LINE: why"; empty when all do
};

// The documented modules.
const std::vector<ModuleReference>& module_references();
// A module's reference, or null when the docs have none.
const ModuleReference* module_reference(std::string_view module);
// The documented overload of NAME with SIGNATURE in MODULE, or null.
const ReferenceEntry* reference_entry(std::string_view module, std::string_view name, std::string_view signature);
// "name(I text, I alpha) -> I" for an entry.
std::string show_entry(const ReferenceEntry& e);
// What a runtime error code means, or empty when the docs do not say.
std::string error_meaning(int64_t code);

}  // namespace krvrun
