// fixture.hpp: a started host with the test module loaded.
#pragma once

#include <krv/host.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace krv::test {

inline HostOptions test_options() {
    HostOptions o;
    o.module_dir = HOSTTEST_MODULE_DIR;
    return o;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<Host>(test_options());
        std::string error;
        ASSERT_TRUE(host->load("hosttest", &error)) << error;
        host->start();
    }
    std::unique_ptr<Host> host;
};

}  // namespace krv::test
