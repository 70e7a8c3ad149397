// fuzz_support.hpp: what every fuzz target shares: a scratch folder of the
// process, writing an input to a file there, and pinning the modules in
// memory so that a host's unload never unmaps instrumented code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Each target loads what it needs here, before the first input, so that
// libFuzzer counts the modules' coverage from the start.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace krvfuzz {

// A fresh folder of this process in memory (/dev/shm when the system has
// it, else the temporary folder), made on first use and removed at exit:
// the targets whose parsers read by name write each input there.
const std::string& scratch_dir();
// scratch_dir() + "/" + name.
std::string scratch_path(std::string_view name);
// Writes n bytes to path (truncating); false when it cannot.
bool write_file(const std::string& path, const void* data, size_t n);
// The whole file, empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string& path);

// A SoundFont of one preset and one short looped sample, written to the
// scratch folder once; the audio targets point KRV_SOUNDFONT at it, since
// loading a General MIDI font for every MIDI input would cost more than
// all the rest of the input. Our decoders read a font the same whatever it holds.
const std::string& small_soundfont();

// The folder the modules are loaded from: $KRV_MODULE_DIR, else the build's.
std::string module_dir();
// Loads KRV_mod_<name>.so once for the life of the process, so that hosts
// made and destroyed input after input find it mapped at the same place.
void pin_module(const char* name);

// Adds each libFuzzer flag of `defaults` ("-max_len=4096") whose name the
// command line does not give, for LLVMFuzzerInitialize to call: small
// inputs keep a target at thousands of runs a second.
void default_flags(int* argc, char*** argv, std::initializer_list<const char*> defaults);

// Stops the process with a message when an expectation of a target fails:
// a finding, like a crash.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

}  // namespace krvfuzz
