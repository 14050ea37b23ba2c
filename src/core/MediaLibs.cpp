/*
 * Defines, under the libraries' own names, the FFmpeg functions the program calls. Each forwarder
 * resolves its target through Symbol on its first call and caches it. Symbol makes sure both
 * libraries have been opened exactly once, by whichever comes first: the MediaLibsPreload thread
 * or the first forwarder call. A library or function that cannot be found ends the process at
 * once. The shared state is the once flag and the two handles it guards.
 */
#include "core/MediaLibs.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
}

namespace {

// Indexes into kNames and g_handle; LoadBoth relies on kCodec coming first.
enum Lib { kCodec = 0, kFormat = 1 };
// The sonames of the versions the headers describe.
const char* const kNames[2] = {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                               "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};

// Guards LoadBoth for the whole process; a caller that arrives while another thread runs it blocks
// until it finishes and then sees both handles.
std::once_flag g_loaded;
// Written only inside LoadBoth; a null entry means that library did not open.
void* g_handle[2] = {nullptr, nullptr};

// RTLD_NOW resolves every symbol during dlopen, so later calls do no lazy binding. RTLD_LOCAL
// keeps the libraries' symbols out of the global scope used for later loads.
void LoadBoth() {
  // Bound at once, on the loading thread: a call later finds everything
  // resolved. The format library finds the codec library already loaded.
  for (int lib : {kCodec, kFormat}) g_handle[lib] = dlopen(kNames[lib], RTLD_NOW | RTLD_LOCAL);
}

// The address of `name` in the library. A library or function missing is an
// installation fault that the program cannot run around; it ends as the
// program loader would have ended it.
void* Symbol(Lib lib, const char* name) {
  // Waits here for a preload still running; otherwise performs the load on this thread.
  std::call_once(g_loaded, LoadBoth);
  // A library that failed to open is not searched.
  void* fn = g_handle[lib] ? dlsym(g_handle[lib], name) : nullptr;
  // Either failure is fatal; no forwarder ever returns through a null pointer.
  if (!fn) {
    // Picks the reason from whether the handle is null, so the message tells a missing library
    // apart from a missing function.
    const char* why = g_handle[lib] ? "the function is missing" : "the library could not be loaded";
    std::fprintf(stderr, "Velmo: %s from %s: %s\n", name, kNames[lib], why);
    // _Exit skips atexit handlers and static destructors; the message is already written, since
    // stderr is unbuffered.
    std::_Exit(127);
  }
  // Each forwarder stores this in its function-local static, so Symbol runs once per function.
  return fn;
}

}  // namespace

// The outer flag allows only one thread to be spawned. The inner call_once on g_loaded makes the
// thread do nothing if a forwarder has already loaded the libraries.
void MediaLibsPreload() {
  static std::once_flag started;
  // The thread is detached and never joined; its results reach other threads through g_loaded's
  // synchronisation.
  std::call_once(started, [] { std::thread([] { std::call_once(g_loaded, LoadBoth); }).detach(); });
}

// Each forwarder looks its function up once. They are not exported: the
// libraries' own calls between each other stay inside them.
#define VELMO_FORWARD(lib, ret, name, params, args)                       \
  extern "C" __attribute__((visibility("hidden"))) ret name params {      \
    using Fn = ret(*) params;                                              \
    static const Fn fn = reinterpret_cast<Fn>(Symbol(lib, #name));       \
    return fn args;                                                        \
  }

// ---- libavcodec -------------------------------------------------------------------------------

VELMO_FORWARD(kCodec, int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
VELMO_FORWARD(kCodec, AVPacket*, av_packet_alloc, (void), ())
VELMO_FORWARD(kCodec, AVPacket*, av_packet_clone, (const AVPacket* src), (src))
VELMO_FORWARD(kCodec, void, av_packet_free, (AVPacket * *pkt), (pkt))
VELMO_FORWARD(kCodec, int, av_packet_from_data, (AVPacket * pkt, uint8_t* data, int size), (pkt, data, size))
VELMO_FORWARD(kCodec, int, av_packet_ref, (AVPacket * dst, const AVPacket* src), (dst, src))
VELMO_FORWARD(kCodec, void, av_packet_rescale_ts, (AVPacket * pkt, AVRational src, AVRational dst), (pkt, src, dst))
VELMO_FORWARD(kCodec, void, av_packet_unref, (AVPacket * pkt), (pkt))
VELMO_FORWARD(kCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
VELMO_FORWARD(kCodec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))
VELMO_FORWARD(kCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
VELMO_FORWARD(kCodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
VELMO_FORWARD(kCodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
VELMO_FORWARD(kCodec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
VELMO_FORWARD(kCodec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
VELMO_FORWARD(kCodec, const AVCodecHWConfig*, avcodec_get_hw_config, (const AVCodec* codec, int index),
              (codec, index))
VELMO_FORWARD(kCodec, int, avcodec_open2, (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),
              (avctx, codec, options))
VELMO_FORWARD(kCodec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())
VELMO_FORWARD(kCodec, int, avcodec_parameters_copy, (AVCodecParameters * dst, const AVCodecParameters* src),
              (dst, src))
VELMO_FORWARD(kCodec, void, avcodec_parameters_free, (AVCodecParameters * *par), (par))
VELMO_FORWARD(kCodec, int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext* codec),
              (par, codec))
VELMO_FORWARD(kCodec, int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters* par),
              (codec, par))
VELMO_FORWARD(kCodec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame* frame), (avctx, frame))
VELMO_FORWARD(kCodec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket* avpkt), (avctx, avpkt))
VELMO_FORWARD(kCodec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame), (avctx, frame))
VELMO_FORWARD(kCodec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt), (avctx, avpkt))

// ---- libavformat ------------------------------------------------------------------------------

VELMO_FORWARD(kFormat, int, av_add_index_entry,
              (AVStream * st, int64_t pos, int64_t timestamp, int size, int distance, int flags),
              (st, pos, timestamp, size, distance, flags))
VELMO_FORWARD(kFormat, int, av_find_best_stream,
              (AVFormatContext * ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
               int flags),
              (ic, type, wanted, related, decoder, flags))
VELMO_FORWARD(kFormat, int, av_index_search_timestamp, (AVStream * st, int64_t timestamp, int flags),
              (st, timestamp, flags))
VELMO_FORWARD(kFormat, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
VELMO_FORWARD(kFormat, int, av_read_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
VELMO_FORWARD(kFormat, int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
              (s, stream, timestamp, flags))
VELMO_FORWARD(kFormat, uint8_t*, av_stream_get_side_data,
              (const AVStream* stream, enum AVPacketSideDataType type, size_t* size), (stream, type, size))
VELMO_FORWARD(kFormat, int, av_write_frame, (AVFormatContext * s, AVPacket* pkt), (s, pkt))
VELMO_FORWARD(kFormat, int, av_write_trailer, (AVFormatContext * s), (s))
VELMO_FORWARD(kFormat, AVFormatContext*, avformat_alloc_context, (void), ())
VELMO_FORWARD(kFormat, int, avformat_alloc_output_context2,
              (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* formatName, const char* filename),
              (ctx, oformat, formatName, filename))
VELMO_FORWARD(kFormat, void, avformat_close_input, (AVFormatContext * *s), (s))
VELMO_FORWARD(kFormat, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary** options), (ic, options))
VELMO_FORWARD(kFormat, void, avformat_free_context, (AVFormatContext * s), (s))
VELMO_FORWARD(kFormat, int, avformat_index_get_entries_count, (const AVStream* st), (st))
VELMO_FORWARD(kFormat, const AVIndexEntry*, avformat_index_get_entry, (AVStream * st, int idx), (st, idx))
VELMO_FORWARD(kFormat, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))
VELMO_FORWARD(kFormat, int, avformat_open_input,
              (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
              (ps, url, fmt, options))
VELMO_FORWARD(kFormat, int, avformat_write_header, (AVFormatContext * s, AVDictionary** options), (s, options))
VELMO_FORWARD(kFormat, AVIOContext*, avio_alloc_context,
              (unsigned char* buffer, int size, int writeFlag, void* opaque,
               int (*readPacket)(void* opaque, uint8_t* buf, int bufSize),
               int (*writePacket)(void* opaque, uint8_t* buf, int bufSize),
               int64_t (*seek)(void* opaque, int64_t offset, int whence)),
              (buffer, size, writeFlag, opaque, readPacket, writePacket, seek))
VELMO_FORWARD(kFormat, void, avio_context_free, (AVIOContext * *s), (s))
VELMO_FORWARD(kFormat, void, avio_flush, (AVIOContext * s), (s))
VELMO_FORWARD(kFormat, int64_t, avio_seek, (AVIOContext * s, int64_t offset, int whence), (s, offset, whence))
