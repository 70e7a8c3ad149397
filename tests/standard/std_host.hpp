// std_host.hpp: a reference host with the standard module loaded and started,
// and a call helper that insists the handler kept the call contract.
#pragma once

#include <gtest/gtest.h>
#include <krv/host.hpp>

#include <string>

class StdHost : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.load("stdmain", &error)) << error;
        host.start();
        rt = host.services();
    }

    // Calls a function and checks that it popped its arguments and answered once.
    template <class... A>
    krv::CallResult call(std::string_view name, A&&... args) {
        krv::CallResult r = host.call(name, std::forward<A>(args)...);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        return r;
    }
    template <class... A>
    int32_t call_int(std::string_view name, A&&... args) {
        return call(name, std::forward<A>(args)...).i;
    }

    krv::Host host;
    RuntimeServices* rt = nullptr;
};
