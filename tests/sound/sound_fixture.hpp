// Shared fixture of the sound module tests: a reference host with stdmain and
// the sound module on the non-real-time WAV writer (one DSP buffer of 1024
// frames per frame), helpers for calls and set-up members, and the clock that
// fades read.
#pragma once

#include <krv/host.hpp>

#include "../audio/audio_test.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace krvtest {

// Media made by tests/sound/media-*.sh.
inline std::string sound_media(const std::string& name) { return std::string(KRV_SOUND_MEDIA) + "/" + name; }

// Drives CLOCK_MONOTONIC as the sound module reads it.
struct FakeClock {
    static void drive(int64_t start_ms = 1000000);  // from now on the clock reads start_ms
    static void release();                          // the system's clock again
    static void advance(int64_t ms);
    static int64_t now();
};

class SoundTest : public ::testing::Test {
protected:
    // Runs before start(): a test may set environment (KRV_CD_IMAGES) first.
    virtual void before_start() {}

    void SetUp() override {
        char tmpl[] = "/tmp/krv-sound-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        wav_ = dir_ + "/out.wav";
        setenv("KRV_AUDIO_OUTPUT", "wav-nrt", 1);
        setenv("KRV_AUDIO_WAV", wav_.c_str(), 1);
        before_start();
        host = std::make_unique<krv::Host>();
        std::string error;
        ASSERT_TRUE(host->load("stdmain", &error)) << error;
        ASSERT_TRUE(host->load("sound", &error)) << error;
        host->start();
    }
    void TearDown() override {
        host.reset();
        FakeClock::release();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }

    // An int (or raw text) result of a call that must keep the call contract.
    template <class... A>
    int32_t call(const char* name, const A&... args) {
        krv::CallResult r = host->call(name, args...);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        return r.i;
    }
    // The text result of a call.
    template <class... A>
    std::string text(const char* name, const A&... args) {
        krv::CallResult r = host->call(name, args...);
        EXPECT_TRUE(r.ok) << name << ": " << r.problem;
        EXPECT_EQ(r.type, 'S') << name;
        return r.s;
    }
    // A member of audio_setup or setup, or an element of `channel`, in place.
    int32_t& member(const std::string& name) { return *host->global_int(name); }
    int32_t& mark(int i) { return host->global_int("channel")[i]; }

    // Ends the program and reads back what the mixer wrote.
    Pcm finish() {
        host->shutdown();
        return read_pcm(wav_);
    }

    std::unique_ptr<krv::Host> host;
    std::string dir_, wav_;
};

inline constexpr int32_t kRefused = INT32_MIN;
inline constexpr int kFrameSamples = 1024;  // frames of audio one host frame mixes

}  // namespace krvtest
