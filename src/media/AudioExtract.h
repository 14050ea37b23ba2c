// Raw AAC files framed with ADTS headers: the audio of a media file between
// two times (packets copied when the file already holds AAC, else decoded,
// resampled and encoded; MP3 output is possible too), the float PCM that the
// microphone recorder writes encoded to AAC, and the 7-byte header placed
// before each AAC packet. Everything runs on the calling thread.
#pragma once
#include <cstdint>
#include "core/Result.h"

// Writes the 7-byte ADTS header (AAC LC, no CRC) for a payload of `payload`
// bytes. 0; -1 (nothing written) for a null or too small buffer, a rate
// outside the table (96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
// 16000, 12000, 11025, 8000) or a frame length beyond the header's 13 bits.
int32_t AdtsWriteHeader(uint8_t* buffer, int32_t size, int32_t sampleRate, int32_t channels, int32_t payload);

// Writes the audio of `mediaPath` between `startMs` and `endMs` (0 or less,
// or above 0x7FFFFFFE: to the end) to `outPath`: codec id 0x15002 gives raw
// AAC with an ADTS header before each packet, 0x15001 raw MP3. A track of 0
// or more selects that audio stream. 0; qor::kErrArg for a null path;
// qor::kErrFailed when the media cannot be opened, has no audio stream, or the
// output cannot be created; qor::kErrFormat when AAC is asked for at a rate the
// header cannot carry; the decoder's or encoder's code when they cannot be
// opened.
int32_t AudioExtract(const char* mediaPath, const char* outPath, int32_t codecId, int32_t audioTrack, int64_t startMs,
                     int64_t endMs);

// Encodes a headerless file of 32-bit float interleaved samples (`channels`
// at `sampleRate`) to AAC at 48000 Hz stereo with ADTS headers. Input is read
// in blocks of 1024 sample frames; an incomplete last block is dropped. 0;
// qor::kErrArg for a null path or a bad format; qor::kErrFailed when a file cannot
// be opened; the encoder's code when it cannot be opened.
int32_t AudioPcmToAac(const char* pcmPath, const char* outPath, int32_t sampleRate, int32_t channels);
