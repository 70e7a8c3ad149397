// audio.cpp: where the runner sends the sound module's output. The audio
// engine reads its output from the environment when the module starts, so
// the choice is made before the first statement that is not load or audio.
#include "script.hpp"

#include <cstdlib>

namespace krvrun {

bool is_cd_image_spec(const std::string& spec) { return spec.rfind("cd:", 0) == 0 && spec.size() > 3; }

bool audio_spec_valid(const std::string& spec, std::string* problem) {
    if (spec == "device" || spec == "none" || is_cd_image_spec(spec)) return true;
    if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) return true;
    if (problem) *problem = "audio takes device, none, wav:FILE or cd:SHEET.cue, not '" + spec + "'";
    return false;
}

void choose_audio_output(const std::string& spec) {
    if (is_cd_image_spec(spec)) {
        // The engine lists the images of KRV_CD_IMAGES, ':'-separated, as drives after the real ones.
        const char* listed = std::getenv("KRV_CD_IMAGES");
        std::string images = listed && *listed ? std::string(listed) + ":" + spec.substr(3) : spec.substr(3);
        setenv("KRV_CD_IMAGES", images.c_str(), 1);
    } else if (spec == "device") {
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
