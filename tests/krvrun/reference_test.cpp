// reference_test.cpp: docs/reference, which krvrun's help shows, lists every
// function each module registers, overload for overload in registration
// order with the registered codes and result, so the two cannot drift apart.
#include "reference.hpp"

#include <krv/host.hpp>

#include <gtest/gtest.h>

#include <set>

namespace {

// Pairs two lists for each module the host loaded: its function registrations and the entries of
// its reference page. A single cursor walks the entries while the loop walks the registrations, so
// one missing or swapped line also shifts the comparisons after it. The second test looks up error
// codes directly and needs no host.
TEST(Reference, EveryModuleFileMatchesItsRegistrations) {
    krv::Host host;
    std::string error;
    // Stops here if nothing loads, since the loops below would otherwise pass without checking a
    // module.
    ASSERT_GT(host.load_all(&error), 0) << error;
    std::set<std::string> seen;
    for (const krv::Registration& r : host.registrations()) seen.insert(r.module);
    for (const std::string& module : seen) {
        SCOPED_TRACE(module);
        const krvrun::ModuleReference* doc = krvrun::module_reference(module);
        ASSERT_NE(doc, nullptr) << "docs/reference/" << module << ".txt is missing";
        EXPECT_EQ(doc->problem, "");
        EXPECT_FALSE(doc->summary.empty());
        size_t k = 0;
        for (const krv::Registration* r : host.registrations_of(module)) {
            // Other kinds take no entry, so k must not advance for them.
            if (r->kind != krv::Registration::Kind::Function) continue;
            // Must be fatal: the next line indexes entries with k.
            ASSERT_LT(k, doc->entries.size()) << "no line for " << r->name << "(" << r->signature << ")";
            const krvrun::ReferenceEntry& e = doc->entries[k++];
            EXPECT_EQ(e.name + "(" + e.signature + ") -> " + e.ret, r->name + "(" + r->signature + ") -> " + r->ret)
                << module << ".txt:" << e.line;
            // The set drops repeats, so parameters x, x give 1 against 2.
            std::set<std::string> names(e.params.begin(), e.params.end());
            EXPECT_EQ(names.size(), e.params.size()) << module << ".txt:" << e.line << ": a parameter name twice";
        }
        EXPECT_EQ(k, doc->entries.size()) << "lines for overloads the module does not register";
    }
}

TEST(Reference, ErrorMeanings) {
    EXPECT_EQ(krvrun::error_meaning(114), "the font file cannot be opened");
    // Compares only the first 24 characters, so the rest of the wording is free to change.
    EXPECT_EQ(krvrun::error_meaning(171).substr(0, 24), "the value is outside -10");
    EXPECT_EQ(krvrun::error_meaning(99), "");
}

}  // namespace
