// audio.cpp: where the runner sends the sound module's output. The audio
// engine reads its output from the environment when the module starts, so
// the choice is made before the first statement that is not load or audio.
#include "script.hpp"

#include <cstdlib>

namespace krvrun {

bool audio_spec_valid(const std::string& spec, std::string* problem) {
    if (spec == "device" || spec == "none") return true;
    if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) return true;
    if (problem) *problem = "audio takes device, none or wav:FILE, not '" + spec + "'";
    return false;
}

void choose_audio_output(const std::string& spec) {
    if (spec == "device") {
        setenv("KRV_AUDIO_OUTPUT", "device", 1);  // falls back to no sound when no device opens
    } else if (spec == "none") {
        setenv("KRV_AUDIO_OUTPUT", "nosound", 1);
    } else {
        // The runner draws no real-time picture, so its WAV is mixed frame by
        // frame: the same file on every run, whatever the machine's speed.
        setenv("KRV_AUDIO_OUTPUT", "wav-nrt", 1);
        setenv("KRV_AUDIO_WAV", spec.c_str() + 4, 1);
    }
}

}  // namespace krvrun
