// Monitor speed under Xvfb on the GL of this machine, in one run:
//  (a) playback of a draft of three 10 s 1080p25 H.264 tracks (ffmpeg-made,
//      the first with AAC sound) in a 1600 x 900 main window through the real
//      monitor canvas (its canvas thread is the engine thread, the engine
//      made through the bridge): frames presented per second of playback
//      against real time (25 fps), with the frames the clock skipped;
//      each clip fills the picture with opaque pixels, so the two under the
//      top one decode every frame but are not drawn while playing;
//  (b) one such track: frames the canvas presented against a plain GLFW +
//      GL 3.3 window of the canvas's size that decodes the same file with
//      libavcodec (same decoder thread count), converts each picture to RGBA
//      with swscale, uploads it as a texture and draws it at the picture's
//      size, paced by the same 25 fps clock (a picture more than one frame
//      late is dropped on both sides);
//  (c) the hidden-canvas read-back cycle (SetShow(false) then SetShow(true))
//      against the same work done plainly: the picture drawn into a frame
//      buffer of the canvas's size, read with glReadPixels and scaled by
//      libyuv's ARGBScale to the same size, then drawn into the window and
//      presented.
// Both sides of (b) and (c) run in this process, one after the other, each
// round; nothing counts process start. Prints the median of the rounds with
// their spread and the ratio.
// Usage: bench_monitor [rounds, default 3]
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <libyuv/scale_argb.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "app/ViewWin.h"
#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "engine/ViewEngn.h"
#include "media/FFMpegVideoDec.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "support/TestGL.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

using namespace velmo_bench;

namespace {

constexpr int kSeconds = 10;
constexpr int kFps = 25;
constexpr int kWinW = 1600, kWinH = 900;

// The main view recording the canvas's frame events with their arrival.
class RecView : public CViewWin {
 public:
  explicit RecView(void* w) : CViewWin(w) {}
  int32_t OnEvent(qorEventItem* e) override {
    if (e->code == CViewMovieCvs::kEvFrameShown || e->code == CViewMovieCvs::kEvMovieEnd) {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back({e->code, e->param, NowMs()});
    }
    return CViewWin::OnEvent(e);
  }
  struct Seen {
    int32_t code;
    int64_t param;
    double at;
  };
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<Seen> out;
    out.swap(seen);
    return out;
  }
  bool Has(int32_t code) {
    std::lock_guard<std::mutex> lock(mu);
    for (const Seen& s : seen)
      if (s.code == code) return true;
    return false;
  }
  std::mutex mu;
  std::vector<Seen> seen;
};

std::string Clip(const std::string& name, const std::string& source, bool sound) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", source + "=size=1920x1080:rate=25:duration=10"};
  if (sound) {
    for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"}) args.push_back(a);
  }
  for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p"}) args.push_back(a);
  if (sound) {
    for (const char* a : {"-c:a", "aac", "-shortest"}) args.push_back(a);
  }
  return velmo_test::MakeMedia(name, args);
}

struct Playback {
  int presented = 0;   // distinct frames shown
  int dropped = 0;     // frames of the played span never shown
  double fps = 0;      // distinct frames per second of wall time
  double clock = 0;    // movie time advanced per wall time
  double startMs = 0;  // wall time from the play press to the first frame past the start
  double steady = 0;   // movie time per wall time from that frame to the last one
};

// Presented frames of a frame-event list (times of 25 fps frames).
Playback Count(const std::vector<RecView::Seen>& seen, double started, double ended, int64_t duration) {
  Playback p;
  std::set<int64_t> frames;
  int64_t last = -1, firstMoved = -1;
  double firstMovedAt = 0, lastAt = 0;
  for (const RecView::Seen& s : seen) {
    if (s.code != CViewMovieCvs::kEvFrameShown) continue;
    frames.insert((s.param * kFps + 500) / 1000);
    if (firstMoved < 0 && s.param > 0) {
      firstMoved = s.param;
      firstMovedAt = s.at;
    }
    if (s.param >= last) lastAt = s.at;
    last = std::max(last, s.param);
  }
  if (firstMoved >= 0) {
    p.startMs = firstMovedAt - started;
    if (lastAt > firstMovedAt) p.steady = (last - firstMoved) / (lastAt - firstMovedAt);
  }
  p.presented = (int)frames.size();
  const int64_t span = std::min<int64_t>(duration, last + 1000 / kFps);
  p.dropped = std::max(0, (int)(span * kFps / 1000) - p.presented);
  p.fps = p.presented * 1000.0 / (ended - started);
  p.clock = span / (ended - started);
  return p;
}

class Monitor {
 public:
  bool Open() {
    if (!gl.ok()) return false;
    glfwSetWindowSize(gl.window(), kWinW, kWinH);
    glfwShowWindow(gl.window());
    view.reset(new RecView(gl.window()));
    if (view->OpenLastDraft(nullptr, nullptr, 2) != 0) return false;
    if (view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f) != 0) return false;
    inst = view->GetInst();
    CViewMovie* movie = view->MoviePane();
    if (!movie || !movie->Canvas() || !movie->Bar()) return false;
    canvas = movie->Canvas();
    bar = movie->Bar();
    bridge = canvas->GetBridge();
    if (!canvas->IsStarted() || !bridge || !bridge->HasEngine()) return false;
    inst->SetState(CViewInst::kStateEditing);
    Pump(300);
    return true;
  }
  ~Monitor() {
    if (view && inst && inst->IsPlaying()) bar->Pause();
    view.reset();
  }
  bool PumpUntil(const std::function<bool()>& done, int ms) {
    const double begin = NowMs();
    while (!done()) {
      if (NowMs() - begin > ms) return false;
      glfwPollEvents();
      view->Step(0);
      usleep(1000);
    }
    return true;
  }
  void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
  }
  // The clips each on a track of their own; the movie 1920 x 1080.
  bool Load(const std::vector<std::string>& clips) {
    inst->movieWidth = 1920;
    inst->movieHeight = 1080;
    for (size_t i = 0; i < clips.size(); ++i) {
      void* track = bridge->GetTrack((int32_t)i + 1);
      if (!track || !bridge->AddItem(track, clips[i].c_str(), 1, 0)) return false;
    }
    canvas->FitPicture();
    inst->UpdateZoom();
    return PumpUntil([&] { return bridge->GetDuration() >= kSeconds * 1000 - 100; }, 10000);
  }
  void Clear() {
    for (int32_t i = bridge->GetTrackCount() - 1; i >= 0; --i) {
      int32_t id = 0;
      void* t = bridge->GetTrackAt(i, &id);
      while (t && bridge->GetItemCount(t) > 0) bridge->DeleteItem(bridge->GetItemAt(t, 0));
    }
    Pump(200);
  }
  bool ShowAt(int64_t ms) {
    view->Take();
    canvas->SeekTo(ms);
    return PumpUntil([&] { return view->Has(CViewMovieCvs::kEvFrameShown) && canvas->PendingDraws() == 0; }, 20000);
  }
  // Plays from the start to the movie's end.
  bool Play(Playback* out) {
    if (!ShowAt(0)) {
      std::printf("bench_monitor: no frame at 0 within 20 s\n");
      return false;
    }
    Pump(300);
    view->Take();
    const double t0 = NowMs();
    if (bar->Play() != 0) {
      std::printf("bench_monitor: play refused\n");
      return false;
    }
    const bool ended = PumpUntil([&] { return view->Has(CViewMovieCvs::kEvMovieEnd); }, kSeconds * 4000);
    const double t1 = NowMs();
    std::vector<RecView::Seen> seen = view->Take();
    bar->Pause();
    PumpUntil([&] { return inst->IsEditing(); }, 3000);
    if (!ended) return false;
    double endAt = t1;
    for (const RecView::Seen& s : seen)
      if (s.code == CViewMovieCvs::kEvMovieEnd) endAt = s.at;
    *out = Count(seen, t0, endAt, bridge->GetDuration());
    return true;
  }
  // Milliseconds of one hide and show cycle, median of `n`.
  double ReadBackCycle(int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      const double t0 = NowMs();
      canvas->SetShow(false);
      canvas->SetShow(true);
      ms.push_back(NowMs() - t0);
      Pump(20);
    }
    return Median(ms);
  }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl{kWinW, kWinH};
  std::unique_ptr<RecView> view;
  CViewInst* inst = nullptr;
  CViewMovieCvs* canvas = nullptr;
  CViewMovieBar* bar = nullptr;
  CViewEngn* bridge = nullptr;
};

// ---- The plain program ----------------------------------------------------------------------------

const char* kVertex =
    "#version 330 core\n"
    "layout(location=0) in vec2 pos;\n"
    "out vec2 uv;\n"
    "void main(){ uv = vec2((pos.x+1.0)*0.5, (1.0-pos.y)*0.5); gl_Position = vec4(pos,0.0,1.0); }\n";
const char* kFragment =
    "#version 330 core\n"
    "in vec2 uv; out vec4 color; uniform sampler2D tex;\n"
    "void main(){ color = texture(tex, uv); }\n";

class Plain {
 public:
  // A window of w x h drawing the picture into `pic` (top-left origin).
  bool Open(int w, int h, qorRect pic) {
    back = glfwGetCurrentContext();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GL_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    window = glfwCreateWindow(w, h, "plain", nullptr, nullptr);
    glfwDefaultWindowHints();
    if (!window) return false;
    width = w;
    height = h;
    picture = pic;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vs, 1, &kVertex, nullptr);
    glShaderSource(fs, 1, &kFragment, nullptr);
    glCompileShader(vs);
    glCompileShader(fs);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &fboTex);
    glBindTexture(GL_TEXTURE_2D, fboTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fboTex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    readBack.resize((size_t)w * h * 4);
    scaled.resize((size_t)w * h * 4);
    Restore();
    return true;
  }
  ~Plain() {
    if (!window) return;
    glfwMakeContextCurrent(window);
    glDeleteTextures(1, &tex);
    glDeleteTextures(1, &fboTex);
    glDeleteFramebuffers(1, &fbo);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwMakeContextCurrent(back);
  }
  void Restore() { glfwMakeContextCurrent(back); }

  void Upload(const uint8_t* rgba, int w, int h) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != texW || h != texH) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      texW = w;
      texH = h;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
  }
  // Draws the texture into the picture rectangle of the bound target.
  void Draw(GLuint target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    glClearColor(0.05f, 0.05f, 0.05f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glBindVertexArray(vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glViewport(picture.left, height - picture.bottom, picture.right - picture.left, picture.bottom - picture.top);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  void Present() {
    Draw(0);
    glFinish();
    glfwSwapBuffers(window);
    glfwPollEvents();
  }
  // Decodes the file and presents its pictures on a 25 fps clock; a picture
  // more than one frame late is dropped. Returns the presented count.
  int Play(const std::string& file, int threads, int* dropped, double* fps) {
    glfwMakeContextCurrent(window);
    AVFormatContext* fmt = nullptr;
    int presented = 0;
    *dropped = 0;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(fmt, nullptr);
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME;
    avcodec_open2(ctx, codec, nullptr);
    const AVRational tb = fmt->streams[vs]->time_base;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgba;
    double start = -1, first = 0, last = 0;
    auto show = [&]() {
      const double t = frame->best_effort_timestamp * av_q2d(tb) * 1000.0;
      if (start < 0) start = NowMs() - t;
      const double due = start + t;
      if (NowMs() > due + 1000.0 / kFps) {
        ++*dropped;
        return;
      }
      sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                                 frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      rgba.resize((size_t)frame->width * frame->height * 4);
      uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
      int lines[4] = {frame->width * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
      while (NowMs() < due) usleep(500);
      Upload(rgba.data(), frame->width, frame->height);
      Present();
      if (presented == 0) first = NowMs();
      last = NowMs();
      ++presented;
    };
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) show();
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) show();
    *fps = presented > 1 ? (presented - 1) * 1000.0 / (last - first) : 0;
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    Restore();
    return presented;
  }
  // One picture of the file decoded, converted and uploaded.
  bool LoadPicture(const std::string& file) {
    glfwMakeContextCurrent(window);
    AVFormatContext* fmt = nullptr;
    bool ok = false;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) == 0) {
      avformat_find_stream_info(fmt, nullptr);
      const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* pkt = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      while (!ok && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
          SwsContext* sws = sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                                           frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
          std::vector<uint8_t> rgba((size_t)frame->width * frame->height * 4);
          uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
          int lines[4] = {frame->width * 4, 0, 0, 0};
          sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
          sws_freeContext(sws);
          Upload(rgba.data(), frame->width, frame->height);
          ok = true;
        }
        av_packet_unref(pkt);
      }
      av_frame_free(&frame);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
      avformat_close_input(&fmt);
    }
    Restore();
    return ok;
  }
  // Hide (draw into a frame buffer, read back, scale to the same size) and
  // show (draw into the window and present): milliseconds, median of `n`.
  double ReadBackCycle(int n) {
    glfwMakeContextCurrent(window);
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      const double t0 = NowMs();
      Draw(fbo);
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, readBack.data());
      libyuv::ARGBScale(readBack.data(), width * 4, width, height, scaled.data(), width * 4, width, height,
                        libyuv::kFilterBilinear);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      Present();
      ms.push_back(NowMs() - t0);
      usleep(20000);
    }
    Restore();
    return Median(ms);
  }

  GLFWwindow* window = nullptr;
  GLFWwindow* back = nullptr;
  int width = 0, height = 0, texW = 0, texH = 0;
  qorRect picture = {0, 0, 0, 0};
  GLuint program = 0, vao = 0, vbo = 0, tex = 0, fbo = 0, fboTex = 0;
  std::vector<uint8_t> readBack, scaled;
};

void Line(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("  %-44s %8.2f %s (runs %.2f..%.2f)\n", what, Median(v), unit, Min(v), Max(v));
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  Monitor mon;
  if (!mon.Open()) {
    std::printf("bench_monitor: the monitor did not start (run under Xvfb)\n");
    return 1;
  }
  const std::vector<std::string> clips = {Clip("bench_monitor_a.mp4", "testsrc2", true),
                                          Clip("bench_monitor_b.mp4", "testsrc", false),
                                          Clip("bench_monitor_c.mp4", "smptehdbars", false)};
  for (const std::string& c : clips)
    if (c.empty()) {
      std::printf("bench_monitor: ffmpeg could not make the clips\n");
      return 1;
    }
  CBaseInst probe;
  CBaseInst::SetEngineState(&probe, CBaseInst::kStatePreview);
  const int threads = CFFMpegVideoDec(&probe).ThreadCount();

  const int cw = mon.canvas->WindowWidth(), ch = mon.canvas->WindowHeight();
  std::vector<double> fps3, clock3, drop3, start3, steady3, ours1, plain1, drop1, plainDrop, cycle, plainCycle;
  qorRect pic = {0, 0, 0, 0};
  for (int r = 0; r < rounds; ++r) {
    Playback p;
    if (only.empty() || only == "a") {
      if (!mon.Load(clips)) {
        std::printf("bench_monitor: the three tracks did not load\n");
        return 1;
      }
      pic = mon.canvas->GetPictureRect();
      if (!mon.Play(&p)) {
        std::printf("bench_monitor: three-track playback did not reach the end\n");
        return 1;
      }
      fps3.push_back(p.fps);
      clock3.push_back(p.clock);
      drop3.push_back(p.dropped);
      start3.push_back(p.startMs);
      steady3.push_back(p.steady);
      mon.Clear();
    }
    if (only.empty() || only == "b" || only == "c") {
      if (!mon.Load({clips[0]})) {
        std::printf("bench_monitor: the track did not load\n");
        return 1;
      }
      pic = mon.canvas->GetPictureRect();
      Plain plain;
      if (!plain.Open(cw, ch, pic)) {
        std::printf("bench_monitor: no plain GL window\n");
        return 1;
      }
      if (only.empty() || only == "b") {
        if (!mon.Play(&p)) {
          std::printf("bench_monitor: one-track playback did not reach the end\n");
          return 1;
        }
        ours1.push_back(p.presented);
        drop1.push_back(p.dropped);
        int dropped = 0;
        double fps = 0;
        plain1.push_back(plain.Play(clips[0], threads, &dropped, &fps));
        plainDrop.push_back(dropped);
      }
      if (only.empty() || only == "c") {
        if (!mon.ShowAt(5000) || !plain.LoadPicture(clips[0])) {
          std::printf("bench_monitor: no picture for the read-back\n");
          return 1;
        }
        cycle.push_back(mon.ReadBackCycle(10));
        plainCycle.push_back(plain.ReadBackCycle(10));
      }
      mon.Clear();
    }
  }
  std::printf(
      "bench_monitor: %d rounds, 10 s 1080p25 H.264, main window %dx%d, canvas %dx%d, picture %dx%d, %d "
      "decoder threads, GL %s\n",
      rounds, kWinW, kWinH, cw, ch, pic.right - pic.left, pic.bottom - pic.top, threads,
      reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  if (!fps3.empty()) {
    std::printf("(a) three tracks, presented frames per second against real time (25 fps):\n");
    Line("velmo presented", fps3, "fps");
    Line("movie clock per wall time", clock3, "x");
    Line("frames not presented", drop3, "of 250");
    // Where the wall time beyond the movie's goes: the start (the two
    // frames at the start position, then the sound's first timed callback)
    // and the clock's rate once it runs.
    Line("play press to the first frame past the start", start3, "ms");
    Line("movie clock per wall time after that frame", steady3, "x");
    std::vector<double> rt;
    for (double f : fps3) rt.push_back(f / kFps);
    Line("ratio to real time (target >= 1.0x)", rt, "x");
  }
  if (!ours1.empty()) {
    std::printf("(b) one track, frames presented in 10 s of playback:\n");
    Line("velmo canvas", ours1, "frames");
    Line("velmo frames not presented", drop1, "frames");
    Line("plain GLFW + GL 3.3 (libavcodec + swscale)", plain1, "frames");
    Line("plain frames dropped", plainDrop, "frames");
    Line("ratio (target >= 0.8x)", Ratios(ours1, plain1), "x");
  }
  if (!cycle.empty()) {
    std::printf("(c) hidden-canvas read-back cycle, median of 10 per round:\n");
    Line("velmo SetShow(false) + SetShow(true)", cycle, "ms");
    Line("glReadPixels + ARGBScale (+ draw, present)", plainCycle, "ms");
    Line("ratio (target <= 1.3x)", Ratios(cycle, plainCycle), "x");
  }
  return 0;
}
