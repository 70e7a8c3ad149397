/* The krvaudio engine API: systems, sounds, channels and channel groups.
 * A plain C interface used by the sound module; every call answers an
 * FMOD_RESULT (0 success, nonzero failure) and never throws or crashes on a
 * stale or released handle. */
#ifndef KRV_AUDIO_ENGINE_H
#define KRV_AUDIO_ENGINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exported from libkrvaudio whatever the including code's visibility. */
#define KRV_AUDIO_API __attribute__((visibility("default")))

/* Engine version reported by FMOD_System_GetVersion. */
#define FMOD_VERSION 0x44203

/* Opaque handles. Each carries its own identity and generation: a handle
 * that was released, closed or whose voice ended is refused with
 * FMOD_ERR_INVALID_HANDLE. */
typedef struct FMOD_SYSTEM FMOD_SYSTEM;
typedef struct FMOD_SOUND FMOD_SOUND;
typedef struct FMOD_CHANNEL FMOD_CHANNEL;
typedef struct FMOD_CHANNELGROUP FMOD_CHANNELGROUP;

typedef int FMOD_BOOL;
typedef unsigned int FMOD_MODE;
typedef unsigned int FMOD_TIMEUNIT;
typedef unsigned int FMOD_CAPS;
typedef unsigned int FMOD_INITFLAGS;

/* Results. Only 0, 23 and 25 have fixed meanings for callers; the others
 * tell failures apart for diagnostics. */
typedef enum FMOD_RESULT {
  FMOD_OK = 0,
  FMOD_ERR_INVALID_HANDLE = 1,   /* released, closed or stale handle */
  FMOD_ERR_INVALID_PARAM = 2,    /* argument out of range or null */
  FMOD_ERR_UNINITIALIZED = 3,    /* system not initialised (or closed) */
  FMOD_ERR_INITIALIZED = 4,      /* setting only allowed before init */
  FMOD_ERR_MEMORY = 5,           /* allocation failed */
  FMOD_ERR_OUTPUT_INIT = 6,      /* the output could not be opened */
  FMOD_ERR_CHANNEL_ALLOC = 7,    /* no free voice */
  FMOD_ERR_FILE_BAD = 8,         /* truncated or corrupt file */
  FMOD_ERR_NEEDS_SOFTWARE = 9,   /* call does not apply to this sound */
  FMOD_ERR_NOT_READY = 10,       /* sound opened with FMOD_OPENONLY */
  FMOD_ERR_SUBSOUNDS = 11,       /* bad subsound index or sentence */
  FMOD_ERR_CDROM = 12,           /* CD drive or image could not be read */
  FMOD_ERR_CHANNELS = 13,        /* a known format, but more channels than the mixer takes (1 or 2) */
  FMOD_ERR_FILE_NOTFOUND = 23,   /* the file does not exist */
  FMOD_ERR_FORMAT = 25           /* the file is of no supported format */
} FMOD_RESULT;

/* Mode bits for FMOD_System_CreateSound and the SetMode calls. */
#define FMOD_DEFAULT        0x00000000u
#define FMOD_LOOP_OFF       0x00000001u /* play once */
#define FMOD_LOOP_NORMAL    0x00000002u /* loop the whole sound */
#define FMOD_2D             0x00000008u /* accepted; every sound is 2D */
#define FMOD_SOFTWARE       0x00000040u /* accepted; every voice is mixed in software */
#define FMOD_CREATESTREAM   0x00000080u /* decode while playing into a ring buffer */
#define FMOD_CREATESAMPLE   0x00000100u /* decode whole into memory (the default) */
#define FMOD_OPENRAW        0x00001000u /* headerless PCM described by the extra info */
#define FMOD_OPENONLY       0x00002000u /* open and probe only; cannot be played */
#define FMOD_ACCURATETIME   0x00004000u /* accepted; lengths are always exact */

/* Time units for lengths and positions. */
#define FMOD_TIMEUNIT_MS                0x00000001u /* milliseconds */
#define FMOD_TIMEUNIT_PCM               0x00000002u /* PCM frames */
#define FMOD_TIMEUNIT_PCMBYTES          0x00000004u /* frames x channels x bytes per sample */
#define FMOD_TIMEUNIT_RAWBYTES          0x00000008u /* bytes of the file */
#define FMOD_TIMEUNIT_MODORDER          0x00000100u /* tracker: order (or order count) */
#define FMOD_TIMEUNIT_MODROW            0x00000200u /* tracker: row (or rows of the current pattern) */
#define FMOD_TIMEUNIT_MODPATTERN        0x00000400u /* tracker: pattern (or pattern count) */
#define FMOD_TIMEUNIT_SENTENCE_MS       0x00010000u /* ms within the sentence entry playing */
#define FMOD_TIMEUNIT_SENTENCE_PCM      0x00020000u /* frames within the sentence entry playing */
#define FMOD_TIMEUNIT_SENTENCE_PCMBYTES 0x00040000u /* PCM bytes within the sentence entry playing */
#define FMOD_TIMEUNIT_SENTENCE          0x00080000u /* subsound number of the entry playing */
#define FMOD_TIMEUNIT_SENTENCE_SUBSOUND 0x00100000u /* index within the sentence of the entry playing */
#define FMOD_TIMEUNIT_BUFFERED          0x10000000u /* flag; positions are those the mixer has reached */

/* Sound types reported by FMOD_Sound_GetFormat. */
typedef enum FMOD_SOUND_TYPE {
  FMOD_SOUND_TYPE_UNKNOWN = 0,
  FMOD_SOUND_TYPE_AIFF = 1,
  FMOD_SOUND_TYPE_CDDA = 3,
  FMOD_SOUND_TYPE_FLAC = 6,
  FMOD_SOUND_TYPE_IT = 9,
  FMOD_SOUND_TYPE_MIDI = 10,
  FMOD_SOUND_TYPE_MOD = 11,
  FMOD_SOUND_TYPE_MPEG = 12,
  FMOD_SOUND_TYPE_OGGVORBIS = 13,
  FMOD_SOUND_TYPE_RAW = 15,
  FMOD_SOUND_TYPE_S3M = 16,
  FMOD_SOUND_TYPE_WAV = 19,
  FMOD_SOUND_TYPE_XM = 20
} FMOD_SOUND_TYPE;

/* Sample formats, of sounds and of the software mixer's output. */
typedef enum FMOD_SOUND_FORMAT {
  FMOD_SOUND_FORMAT_NONE = 0,
  FMOD_SOUND_FORMAT_PCM8 = 1,     /* signed 8-bit */
  FMOD_SOUND_FORMAT_PCM16 = 2,
  FMOD_SOUND_FORMAT_PCM24 = 3,    /* packed 3 bytes, little endian */
  FMOD_SOUND_FORMAT_PCM32 = 4,
  FMOD_SOUND_FORMAT_PCMFLOAT = 5
} FMOD_SOUND_FORMAT;

/* Resampling methods; FMOD_DSP_RESAMPLER_MAX (the count) picks the best. */
typedef enum FMOD_DSP_RESAMPLER {
  FMOD_DSP_RESAMPLER_NOINTERP = 0,  /* nearest frame */
  FMOD_DSP_RESAMPLER_LINEAR = 1,
  FMOD_DSP_RESAMPLER_CUBIC = 2,     /* 4-point Catmull-Rom */
  FMOD_DSP_RESAMPLER_SPLINE = 3,    /* 6-point 5th-order Lagrange */
  FMOD_DSP_RESAMPLER_MAX = 4
} FMOD_DSP_RESAMPLER;

typedef enum FMOD_SPEAKERMODE {
  FMOD_SPEAKERMODE_MONO = 1,
  FMOD_SPEAKERMODE_STEREO = 2
} FMOD_SPEAKERMODE;

/* Driver caps. FMOD_CAPS_HARDWARE_EMULATED is reported by the real-time
 * "No sound" output only: it stands in for a device and mixes on a timer. */
#define FMOD_CAPS_NONE              0x0u
#define FMOD_CAPS_HARDWARE_EMULATED 0x2u

/* Channel index for FMOD_System_PlaySound: any free voice, or the voice
 * that *channel names (when still valid). Values >= 0 pick that voice. */
#define FMOD_CHANNEL_FREE  (-1)
#define FMOD_CHANNEL_REUSE (-2)
typedef int FMOD_CHANNELINDEX;

typedef struct FMOD_GUID { unsigned int d1; unsigned short d2, d3; unsigned char d4[8]; } FMOD_GUID;

/* Filter for raw PCM as it is read: called on each block of file bytes,
 * which it may change in place. */
typedef FMOD_RESULT (*FMOD_SOUND_PCMREADCALLBACK)(FMOD_SOUND* sound, void* data, unsigned int datalen);

/* Extra information for FMOD_System_CreateSound: 136 bytes, cbsize first. */
typedef struct FMOD_CREATESOUNDEXINFO {
  int cbsize;                       /* must be sizeof (136) */
  unsigned int length;              /* FMOD_OPENRAW: bytes to use (0 = the whole file; capped at the file) */
  unsigned int fileoffset;          /* FMOD_OPENRAW: bytes to skip first */
  int numchannels;                  /* FMOD_OPENRAW: 1 or 2 */
  int defaultfrequency;             /* FMOD_OPENRAW: frames per second */
  FMOD_SOUND_FORMAT format;         /* FMOD_OPENRAW: sample format */
  unsigned int decodebuffersize;    /* streams: ring size in frames (0 = from the stream buffer size) */
  int initialsubsound;              /* reserved, 0 */
  FMOD_SOUND_PCMREADCALLBACK pcmreadcallback; /* FMOD_OPENRAW: filter on the bytes read */
  void* userdata;                   /* reserved for the caller */
  const char* dlsname;              /* MIDI: SoundFont to use (null = the default) */
  void* reserved[10];
} FMOD_CREATESOUNDEXINFO;

/* ---- System ---- */
KRV_AUDIO_API FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system);                    /* new system, outputs listed */
KRV_AUDIO_API FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system);                    /* closes, frees sounds and groups */
/* Engine version: FMOD_VERSION. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version);
/* Number of outputs listed as drivers. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetNumDrivers(FMOD_SYSTEM* system, int* numdrivers);
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetDriver(FMOD_SYSTEM* system, int driver);      /* before init */
/* The driver selected for the next init (0 by default). */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetDriver(FMOD_SYSTEM* system, int* driver);
/* A driver's name, cut to namelen - 1 bytes and terminated. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetDriverInfo(FMOD_SYSTEM* system, int id, char* name, int namelen, FMOD_GUID* guid);
/* A driver's caps bits and the rates the mixer accepts. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetDriverCaps(FMOD_SYSTEM* system, int id, FMOD_CAPS* caps, int* minfrequency, int* maxfrequency);
/* Mixer rate (8000..192000), output format, output channels (0 = speaker mode) and resampler; before init. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int samplerate, FMOD_SOUND_FORMAT format,
                                          int numoutputchannels, int maxinputchannels, FMOD_DSP_RESAMPLER resamplemethod);
/* Mono or stereo output; before init. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetSpeakerMode(FMOD_SYSTEM* system, FMOD_SPEAKERMODE speakermode);
/* Software channel count reported back (0..4095); before init. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int numsoftwarechannels);
/* The software channel count set. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetSoftwareChannels(FMOD_SYSTEM* system, int* numsoftwarechannels);
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetHardwareChannels(FMOD_SYSTEM* system, int* numhardwarechannels); /* always 0 */
/* Frames mixed per block (16..65536) and the block count (1..64); before init. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetDSPBufferSize(FMOD_SYSTEM* system, unsigned int bufferlength, int numbuffers);
/* Decoded bytes a stream keeps ahead (raw or PCM bytes, PCM frames or ms). */
KRV_AUDIO_API FMOD_RESULT FMOD_System_SetStreamBufferSize(FMOD_SYSTEM* system, unsigned int filebuffersize, FMOD_TIMEUNIT unit);
/* extradriverdata: for the WAV writers, the file name (null = KRV_AUDIO_WAV or krv-audio.wav). */
/* Opens the driver with maxchannels voices (0..4095). */
KRV_AUDIO_API FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata);
KRV_AUDIO_API FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system);                      /* stops voices, frees groups */
KRV_AUDIO_API FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system);                     /* non-real-time: mixes one DSP buffer */
/* Voices in use, paused ones included. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels);
/* Opens a file, a CUE sheet or a CD drive name as a sound. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
/* Starts a sound on a voice in the master group; *channel gets its handle. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_CHANNELINDEX channelid, FMOD_SOUND* sound,
                                  FMOD_BOOL paused, FMOD_CHANNEL** channel);
/* A new group under the master group. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name, FMOD_CHANNELGROUP** group);
/* The group every channel and group hangs under. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** group);
/* Real drives, then the images of KRV_CD_IMAGES. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetNumCDROMDrives(FMOD_SYSTEM* system, int* numdrives);
/* A drive's name (what CreateSound opens), its kind and its device; each cut to its buffer. */
KRV_AUDIO_API FMOD_RESULT FMOD_System_GetCDROMDriveName(FMOD_SYSTEM* system, int drive, char* drivename, int drivenamelen,
                                          char* scsiname, int scsinamelen, char* devicename, int devicenamelen);

/* ---- Sound ---- */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound);                       /* stops its voices; subsounds go with it */
/* Type, sample format, channels and bits; any pointer may be null. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetFormat(FMOD_SOUND* sound, FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits);
/* Default frequency (the file's rate), volume 1, pan 0, priority 128. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, float* volume, float* pan, int* priority);
/* Length in MS, PCM, PCMBYTES or RAWBYTES; trackers also MODORDER, MODPATTERN and MODROW. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, FMOD_TIMEUNIT unit);
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode);      /* loop bits */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount);  /* -1 for ever, n = n extra plays */
/* The title tag, else the file name; cut to namelen - 1 bytes. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetName(FMOD_SOUND* sound, char* name, int namelen);
/* Tracks of a CD, 0 for other sounds. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetNumSubSounds(FMOD_SOUND* sound, int* numsubsounds);
/* One track of a CD. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetSubSound(FMOD_SOUND* sound, int index, FMOD_SOUND** subsound);
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_SetSubSoundSentence(FMOD_SOUND* sound, int* subsoundlist, int numitems); /* next play */
/* Channels of a tracker module, 16 for MIDI. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetMusicNumChannels(FMOD_SOUND* sound, int* numchannels);
/* A music channel's volume, 0..1. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_GetMusicChannelVolume(FMOD_SOUND* sound, int channel, float* volume);
/* A music channel's volume, 0..1; kept across seeks. */
KRV_AUDIO_API FMOD_RESULT FMOD_Sound_SetMusicChannelVolume(FMOD_SOUND* sound, int channel, float volume);

/* ---- Channel ---- */
/* Stops the voice; its handle goes stale. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel);
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying); /* stale: error, *isplaying 0 */
/* Holds or releases the voice where it is. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused);
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused);    /* stale: error, *paused 0 */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume);          /* clamped to 0..1 */
/* The channel's own volume. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume);
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan);                /* -1 left .. 1 right */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetFrequency(FMOD_CHANNEL* channel, float frequency);    /* Hz, >= 0 */
/* The playback rate in Hz. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_GetFrequency(FMOD_CHANNEL* channel, float* frequency);
/* Silences the voice; it keeps advancing. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetMute(FMOD_CHANNEL* channel, FMOD_BOOL mute);
/* Moves playback: MS, PCM, PCMBYTES, MODORDER, MODROW or a SENTENCE unit. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position, FMOD_TIMEUNIT unit);
/* Where playback is, in any time unit; BUFFERED is accepted. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position, FMOD_TIMEUNIT unit);
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetMode(FMOD_CHANNEL* channel, FMOD_MODE mode);          /* loop bits */
/* Further plays of a looping channel, -1 for ever. */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetLoopCount(FMOD_CHANNEL* channel, int loopcount);
/* Moves the channel to a group (null: the master). */
KRV_AUDIO_API FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* group);

/* ---- Channel group ---- */
KRV_AUDIO_API FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* group); /* its channels and subgroups move to its parent */
/* Moves child under group; cycles are refused. */
KRV_AUDIO_API FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP* child);
/* Group volume 0..1, multiplied down the tree. */
KRV_AUDIO_API FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* group, float volume);
/* Pauses every channel in the group and below. */
KRV_AUDIO_API FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL paused);
KRV_AUDIO_API FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* group);    /* stops every channel in it and below */

/* Pan law. Stereo sounds: balance, centre plays both sides at 1.0 and a
 * pan p > 0 scales the left by 1 - p (p < 0 the right by 1 + p). Mono
 * sounds: constant power, left cos((p+1)pi/4), right sin((p+1)pi/4), so
 * centre is -3 dB on each side. A mono output ignores pan: mono sounds at
 * gain 1, stereo sounds as (left + right) / 2. */

#ifdef __cplusplus
}
#endif

#if defined(__LP64__)
#ifdef __cplusplus
static_assert(sizeof(FMOD_CREATESOUNDEXINFO) == 136, "extra info is 136 bytes");
#else
_Static_assert(sizeof(FMOD_CREATESOUNDEXINFO) == 136, "extra info is 136 bytes");
#endif
#endif

#endif
