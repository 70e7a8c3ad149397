// process_tree.hpp: a small process tree under the main process, with the
// statuses and signal flags of its nodes read and written as one digit each,
// so that a table row can say "before" and "after" in a line.
//
//   M (main)
//   |- A (10)   |- A1 (20) - A1x (30)
//   |           '- A2 (20)
//   '- B (10)   '- B1 (20)
#pragma once

#include "std_host.hpp"

#include <string_view>

enum Node { M, A, A1, A1x, A2, B, B1, kNodes };

// A target of signal or signal_set_behaviour: a node's id or a raw value.
struct Target {
    bool is_node;
    int32_t value;
};
constexpr Target node(Node n) { return {true, n}; }
constexpr Target raw(int32_t v) { return {false, v}; }

class ProcessTree : public StdHost {
protected:
    void SetUp() override {
        StdHost::SetUp();
        id[M] = host.main_process();
        id[A] = host.spawn(10, id[M]);
        id[A1] = host.spawn(20, id[A]);
        id[A1x] = host.spawn(30, id[A1]);
        id[A2] = host.spawn(20, id[A]);
        id[B] = host.spawn(10, id[M]);
        id[B1] = host.spawn(20, id[B]);
        for (int32_t i : id) {
            ASSERT_NE(host.process(i), nullptr);
            host.instance(i)->signal_flags = 0xf;
        }
        ASSERT_LT(host.process(id[M])->process_type, 10);  // the tree's types are its own
    }

    int32_t resolve(Target t) const { return t.is_node ? id[t.value] : t.value; }
    void be(Node caller) { host.set_current(id[caller]); }

    // One digit per node, in Node order: statuses in decimal, flags in hex.
    void set_statuses(std::string_view s) {
        for (int n = 0; n < kNodes; ++n) host.process(id[n])->status = s[n] - '0';
    }
    std::string statuses() const {
        std::string s;
        for (int32_t i : id) s += char('0' + host.process(i)->status);
        return s;
    }
    void set_flags(std::string_view s) {
        for (int n = 0; n < kNodes; ++n)
            host.instance(id[n])->signal_flags = std::stoul(std::string(1, s[n]), nullptr, 16);
    }
    std::string flags() const {
        std::string s;
        for (int32_t i : id) s += "0123456789abcdef"[host.instance(i)->signal_flags & 0xf];
        return s;
    }

    int32_t id[kNodes] = {};
};
