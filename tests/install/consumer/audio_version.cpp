// audio_version.cpp: a program of the installed audio engine alone: it makes
// a system, asks its version and releases it.
#include <krv/audio_engine.h>

#include <cstdio>

int main() {
    FMOD_SYSTEM* system = nullptr;
    unsigned int version = 0;
    if (FMOD_System_Create(&system) != FMOD_OK || FMOD_System_GetVersion(system, &version) != FMOD_OK) {
        std::fprintf(stderr, "the audio engine did not start\n");
        return 1;
    }
    std::printf("audio engine %x\n", version);
    return FMOD_System_Release(system) == FMOD_OK && version != 0 ? 0 : 1;
}
