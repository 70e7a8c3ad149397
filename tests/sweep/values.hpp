// values.hpp: the hostile argument values of the call sweep: boundary values
// for each parameter code, the capacities of each module's tables, and
// variables with guard bytes after them so that a write past one shows.
#pragma once

#include <krv/host.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sweep {

// One value a parameter takes, with a label for the report.
struct Value {
    krv::Arg arg;
    std::string label;
};

// A stretch of arena bytes that no call may change: the bytes after a
// variable the call was handed.
struct Guard {
    uint8_t* at = nullptr;
    size_t size = 0;
    uint8_t fill = 0;
    std::string owner;   // what it guards, for the report
};

// The values of a sweep, made once in a started host before the children fork.
class Values {
public:
    // quick: a smaller set of each kind, for the normal build's test.
    Values(krv::Host& host, bool quick);
    // The values a parameter of this code takes in a function of this module.
    const std::vector<Value>& of(const std::string& code, const std::string& module) const;
    // The value every other parameter takes while one is varied.
    const Value& plain(const std::string& code) const;
    // Adds ids that a module's own calls opened and then closed, deleted or
    // unloaded, to the int values of that module.
    void add_ids(const std::string& module, const std::vector<std::pair<int32_t, std::string>>& ids);
    // The first guard whose bytes changed, or null.
    const Guard* touched() const;

private:
    krv::Host& host_;
    bool quick_;
    std::vector<Guard> guards_;
    std::deque<std::string> texts_;  // literal texts the values point at (a deque: they never move)
    std::vector<Value> ints_, floats_, doubles_, strings_, anys_, none_;
    std::vector<std::pair<std::string, std::vector<Value>>> module_ints_, module_anys_;
    std::vector<std::pair<std::string, std::vector<Value>>> pointers_;  // by code
    std::vector<std::pair<std::string, Value>> plain_;
    template <class T> T* guarded(const std::string& owner, T initial);
    void* guarded_bytes(const std::string& owner, size_t width);
    void add_module(const std::string& module, const std::vector<std::pair<int32_t, std::string>>& caps);
};

}  // namespace sweep
