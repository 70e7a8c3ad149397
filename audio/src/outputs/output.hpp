// The output ends the mixer feeds: the sound device, "no sound" and the WAV
// writer, each real-time (own thread or device callback) or non-real-time
// (one DSP buffer per update). outputs.cpp holds the table of them.
#pragma once

#include "krv/audio_engine.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krv::audio {

struct System;
enum class OutputKind;

struct Output {
  virtual ~Output() = default;
  // Opens the end for the system's software format.
  virtual FMOD_RESULT open(System& s, const std::string& wav_path) = 0;
  // Real-time ends start pulling blocks from the mixer here.
  virtual void start(System& /*s*/) {}
  // Stops pulling; called with the system lock released.
  virtual void stop() {}
  // Non-real-time ends receive each mixed block.
  virtual void write(const void* /*data*/, unsigned /*frames*/) {}
};

std::unique_ptr<Output> make_nosound(bool realtime);
std::unique_ptr<Output> make_wav(bool realtime);
std::unique_ptr<Output> make_device();
bool device_available();

// Table queries by kind.
const char* output_name(OutputKind k);
FMOD_CAPS output_caps(OutputKind k);
bool output_realtime(OutputKind k);
// The drivers of a new system: the environment's choice first, then the rest.
std::vector<OutputKind> output_list();

FMOD_RESULT output_open(System& s, void* extradriverdata);
void output_start(System& s);
void output_close(System& s, std::unique_lock<std::mutex>& lock);
void output_write(System& s, unsigned frames);


}  // namespace krv::audio
