// Export speed: a 10-second 1080p25 movie made the way the export engine
// makes it (a pattern rendered into a GL texture, read back from the GPU,
// encoded by the software H.264 encoder on its worker thread, AAC of a sine
// beside it, both written by the muxer into an MP4) against the ffmpeg tool
// encoding testsrc2 and a sine into an MP4 with the same x264 preset, rate
// control, GOP and AAC settings, measured in the same run. Prints frames per
// second and peak memory of both and the ratio against the target, then two
// aids to reading it: ffmpeg once more with x264 given the frame times our
// encoder gives it (milliseconds in a 1/frame-rate time base, which its rate
// control reads as much longer pictures), and where the GL thread's time goes.
//
// Usage: bench_encode [rounds]   (default 1; with more, the median is kept)
// Needs a display (run under xvfb-run -a) and ffmpeg / ffprobe on the PATH.
#include <GL/glew.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "media/ExportHarness.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegVideoEncSoft.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

extern char** environ;

#include "BenchUtil.h"

namespace {

using namespace velmo_bench;

const int kW = 1920;
const int kH = 1080;
const int kFps = 25;
const int kSeconds = 10;
const int kFrames = kFps * kSeconds;
const int kRate = 48000;
const int kQuality = 100;  // export quality of the run (rates scale with it)

double NowSec() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Information lines of the encoders are dropped; warnings and errors go on to
// standard error.
int32_t QuietInfo(const char* line) { return strstr(line, " Info ") ? 0 : -1; }

long VmHwmKb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

// Runs a program, waits for it; its exit status, or -1. `usage` receives the
// child's own resource use (its ru_maxrss is its peak resident size).
int Run(const std::vector<std::string>& args, std::string* out = nullptr, struct rusage* usage = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
  }
  pid_t pid = 0;
  int r = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    close(fds[1]);
    if (r == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof(buf))) > 0) out->append(buf, (size_t)n);
    }
    close(fds[0]);
  }
  if (r != 0) return -1;
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (usage) *usage = ru;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "video frames / audio seconds" of a file as ffprobe reads its header.
std::string ProbeSummary(const std::string& path) {
  std::string out;
  Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,nb_frames,duration", "-of", "compact=p=0:nk=1",
       path},
      &out);
  for (char& c : out)
    if (c == '\n') c = ';';
  return out;
}

long FileSize(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fclose(f);
  return n;
}

// ---- The pattern ------------------------------------------------------------------

// A full-screen triangle from the vertex id; the picture has a drifting
// colour gradient, colour bars, a disc on a curved path and a square
// crossing the frame: flat areas, edges and motion, as in ffmpeg's testsrc2.
const char* kPatternVertex =
    "#version 330 core\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);\n"
    "  uv = p;\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";
const char* kPatternFragment =
    "#version 330 core\n"
    "in vec2 uv;\n"
    "out vec4 color;\n"
    "uniform float t;\n"
    "void main() {\n"
    "  vec2 px = uv * vec2(1920.0, 1080.0);\n"
    "  vec3 c = 0.5 + 0.5 * cos(6.2831 * (uv.xyx * vec3(1.0, 1.3, 0.7) + vec3(0.0, 0.33, 0.67) + t * 0.1));\n"
    "  if (uv.y > 0.8) {\n"
    "    int bar = int(uv.x * 8.0);\n"
    "    c = vec3(float(bar & 1), float((bar >> 1) & 1), float((bar >> 2) & 1)) * 0.75;\n"
    "  }\n"
    "  vec2 center = vec2(960.0 + 600.0 * sin(t * 0.7), 540.0 + 250.0 * cos(t * 0.9));\n"
    "  if (length(px - center) < 160.0) c = vec3(0.9, 0.3, 0.6);\n"
    "  vec2 sq = vec2(mod(t * 240.0, 2120.0) - 200.0, 700.0);\n"
    "  if (px.x > sq.x && px.x < sq.x + 200.0 && px.y > sq.y && px.y < sq.y + 200.0) c = vec3(1.0, 1.0, 0.2);\n"
    "  color = vec4(c, 1.0);\n"
    "}\n";

GLuint Compile(GLenum type, const char* text) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(s, sizeof(log), nullptr, log);
    fprintf(stderr, "pattern shader: %s\n", log);
  }
  return s;
}

class PatternRenderer {
 public:
  bool Init() {
    GLuint vs = Compile(GL_VERTEX_SHADER, kPatternVertex), fs = Compile(GL_FRAGMENT_SHADER, kPatternFragment);
    m_prog = glCreateProgram();
    glAttachShader(m_prog, vs);
    glAttachShader(m_prog, fs);
    glLinkProgram(m_prog);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(m_prog, GL_LINK_STATUS, &ok);
    if (!ok) return false;
    m_time = glGetUniformLocation(m_prog, "t");
    glGenVertexArrays(1, &m_vao);
    m_tex = velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR);
    glGenFramebuffers(1, &m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_tex, 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete && glGetError() == GL_NO_ERROR;
  }
  ~PatternRenderer() {
    glDeleteFramebuffers(1, &m_fbo);
    glDeleteTextures(1, &m_tex);
    glDeleteVertexArrays(1, &m_vao);
    glDeleteProgram(m_prog);
  }
  // Draws picture `index` into the texture.
  GLuint Render(int index) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glViewport(0, 0, kW, kH);
    glUseProgram(m_prog);
    glUniform1f(m_time, (float)index / kFps);
    glBindVertexArray(m_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    return m_tex;
  }

 private:
  GLuint m_prog = 0, m_vao = 0, m_tex = 0, m_fbo = 0;
  GLint m_time = -1;
};

// ---- The settings our encoder uses, as ffmpeg options ---------------------------------

std::string OptString(void* priv, const char* name) {
  uint8_t* val = nullptr;
  std::string s;
  if (av_opt_get(priv, name, 0, &val) >= 0 && val) s = (const char*)val;
  av_free(val);
  return s;
}

// Opens the software encoder as an export would and turns what it set into
// the ffmpeg tool's options.
bool EncoderOptions(CBaseInst* inst, std::vector<std::string>* opts, std::string* shown) {
  inst->engineState = CBaseInst::kStateExport;
  CFFMpegVideoEncSoft enc(inst, nullptr);
  bool ok = enc.Open(AV_CODEC_ID_H264, kW, kH) == 0;
  if (ok) {
    AVCodecContext* c = enc.GetCodecContext();
    void* p = c->priv_data;
    int64_t lookahead = 0;
    av_opt_get_int(p, "rc-lookahead", 0, &lookahead);
    std::string preset = OptString(p, "preset"), params = OptString(p, "x264-params"),
                profile = OptString(p, "profile");
    *opts = {"-c:v",
             "libx264",
             "-preset",
             preset,
             "-b:v",
             std::to_string(c->bit_rate),
             "-maxrate",
             std::to_string(c->rc_max_rate),
             "-minrate",
             std::to_string(c->rc_min_rate),
             "-bufsize",
             std::to_string(c->rc_buffer_size),
             "-g",
             std::to_string(c->gop_size),
             "-keyint_min",
             std::to_string(c->keyint_min),
             "-bf",
             std::to_string(c->max_b_frames),
             "-rc-lookahead",
             std::to_string(lookahead)};
    if (!params.empty()) opts->insert(opts->end(), {"-x264-params", params});
    if (!profile.empty()) opts->insert(opts->end(), {"-profile:v", profile});
    opts->insert(opts->end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", std::to_string(inst->audioBitRate), "-ar",
                               std::to_string(kRate), "-ac", "2", "-movflags", "+faststart"});
    for (auto& o : *opts) *shown += " " + o;
  }
  enc.Close();
  inst->engineState = CBaseInst::kStateEditing;
  return ok;
}

// The GL thread's work measured alone, with no encoder running beside it:
// ms per picture of the pattern (finished with glFinish), and of the
// encoder's read-back with its NV12 -> YUV420P conversion. A previewing
// engine's encoder runs its steps inline, so nothing takes the queued
// pictures; they go back to the pool after each one.
bool MeasureGLAlone(CBaseInst* inst, PatternRenderer* pattern, GLuint readFbo, double* patternMs, double* readBackMs,
                    double* convertMs) {
  const int n = 25;
  pattern->Render(0);
  glFinish();
  double t0 = NowSec();
  for (int i = 0; i < n; i++) {
    pattern->Render(i);
    glFinish();
  }
  *patternMs = (NowSec() - t0) * 1000 / n;

  inst->engineState = CBaseInst::kStatePreview;
  CFFMpegVideoEncSoft enc(inst, nullptr);
  bool ok = enc.Open(AV_CODEC_ID_H264, kW, kH) == 0;
  qorRenderFrame frame;
  frame.width = kW;
  frame.height = kH;
  double spent = 0;
  for (int i = -1; i < n && ok; i++) {  // the first builds the program
    frame.inTexture = pattern->Render(i < 0 ? 0 : i);
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
    double r0 = NowSec();
    ok = enc.EncodeTexture(&frame) == 0;
    if (i >= 0) spent += NowSec() - r0;
    enc.ClearQueues(false);
  }
  *readBackMs = spent * 1000 / n;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  enc.Close();

  // The conversion step by itself, as the encoder does it.
  AVFrame* nv12 = FrameCreate(kW, kH, AV_PIX_FMT_NV12, 32);
  AVFrame* yuv = FrameCreate(kW, kH, AV_PIX_FMT_YUV420P, 32);
  if (nv12 && yuv) {
    memset(nv12->data[0], 100, (size_t)nv12->linesize[0] * kH);
    memset(nv12->data[1], 128, (size_t)nv12->linesize[1] * kH / 2);
    CFFMpegResizeCC resize(inst);
    resize.Convert(nv12, yuv);
    t0 = NowSec();
    for (int i = 0; i < n; i++) resize.Convert(nv12, yuv);
    *convertMs = (NowSec() - t0) * 1000 / n;
  }
  av_frame_free(&nv12);
  av_frame_free(&yuv);
  inst->engineState = CBaseInst::kStateEditing;
  return ok;
}

std::vector<std::string> FfmpegCommand(const std::string& videoSource, const std::string& audioSource,
                                       const std::vector<std::string>& middle, const std::vector<std::string>& encoder,
                                       const std::string& out) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                   "lavfi",  "-i",       videoSource,    "-f",        "lavfi", "-i", audioSource};
  args.insert(args.end(), middle.begin(), middle.end());
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.push_back(out);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1;
  if (rounds < 1) rounds = 1;
  av_log_set_level(AV_LOG_ERROR);
  g_qorLogHook = QuietInfo;

  // The scratch folder (below $TMPDIR) goes with everything in it on every
  // way out of main, failures included.
  velmo_test::TempDir dir;
  const std::string oursPath = dir.file("ours.mp4"), ffmpegPath = dir.file("ffmpeg.mp4"),
                    ffmpegMsPath = dir.file("ffmpeg-ms.mp4");

  velmo_test::GLContext gl;
  if (!gl.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context (no display? run under xvfb-run -a)\n");
    return 1;
  }
  const char* renderer = (const char*)glGetString(GL_RENDERER);
  std::string rendererName = renderer ? renderer : "?";

  CBaseInst inst;
  inst.movieWidth = kW;
  inst.movieHeight = kH;
  inst.frameTime = 1000000 / kFps;
  inst.movieDur = (int64_t)kSeconds * 1000;
  inst.exportQuality = kQuality;
  inst.exportFormat = 0;
  inst.sampleRate = kRate;
  inst.channels = 2;

  std::vector<std::string> encOpts;
  std::string encShown;
  if (!EncoderOptions(&inst, &encOpts, &encShown)) {
    fprintf(stderr, "the software encoder did not open\n");
    return 1;
  }
  // ffmpeg as asked: testsrc2 and a sine, cut at 10 s, our encoder's settings.
  const std::string video = "testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                            ":rate=" + std::to_string(kFps),
                    audio = "sine=frequency=440:sample_rate=" + std::to_string(kRate),
                    seconds = std::to_string(kSeconds);
  std::vector<std::string> ffArgs = FfmpegCommand(video, audio, {"-t", seconds}, encOpts, ffmpegPath);
  // The same, with the frame times our encoder gives x264: milliseconds in a
  // 1/25 time base, so that its rate control sees each picture last 1.6 s.
  std::vector<std::string> ffMsArgs = FfmpegCommand(
      video + ":duration=" + seconds, audio + ":duration=" + seconds,
      {"-vf", "setpts=" + std::to_string(1000 / kFps) + "*PTS", "-fps_mode", "passthrough"}, encOpts, ffmpegMsPath);

  printf("Export of %ds %dx%d@%d (%d frames) + AAC of a sine into MP4; %d round(s), median kept\n", kSeconds, kW, kH,
         kFps, kFrames, rounds);
  printf("x264 settings of the software encoder (export quality %d):%s\n", kQuality, encShown.c_str());
  std::string shownCommand;
  for (auto& a : ffArgs) shownCommand += (shownCommand.empty() ? "" : " ") + a;
  printf("anchor: %s\n", shownCommand.c_str());
  printf("GL renderer: %s; %ld cores\n", rendererName.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  fflush(stdout);

  PatternRenderer pattern;
  if (!pattern.Init()) {
    fprintf(stderr, "the pattern renderer did not build\n");
    return 1;
  }
  GLuint readFbo = 0;
  glGenFramebuffers(1, &readFbo);
  double patternMs = 0, readBackMs = 0, convertMs = 0;
  if (!MeasureGLAlone(&inst, &pattern, readFbo, &patternMs, &readBackMs, &convertMs)) {
    fprintf(stderr, "the read-back failed\n");
    return 1;
  }

  std::vector<double> oursFps, ffFps, ffMsFps, renderMs, waitMs, drainS;
  long ffKb = 0, ffMsKb = 0;
  bool ok = true;
  for (int round = 0; round < rounds && ok; round++) {
    // ffmpeg: wall time of the whole process, and its own peak (ru_maxrss
    // of the waited child).
    struct rusage ru;
    double t0 = NowSec();
    int status = Run(ffArgs, nullptr, &ru);
    double t1 = NowSec();
    if (status != 0) {
      fprintf(stderr, "ffmpeg failed (%d)\n", status);
      ok = false;
      break;
    }
    ffFps.push_back(kFrames / (t1 - t0));
    ffKb = std::max(ffKb, ru.ru_maxrss);

    t0 = NowSec();
    status = Run(ffMsArgs, nullptr, &ru);
    t1 = NowSec();
    if (status != 0) {
      fprintf(stderr, "ffmpeg (millisecond frame times) failed (%d)\n", status);
      ok = false;
      break;
    }
    ffMsFps.push_back(kFrames / (t1 - t0));
    ffMsKb = std::max(ffMsKb, ru.ru_maxrss);

    // Ours: from opening the muxer to the closed file.
    t0 = NowSec();
    media_test::ExportOptions options;
    options.hardwareFirst = false;  // the software encoder is the one measured
    options.waitForClose = true;
    media_test::ExportHarness ex(&inst, oursPath, options);
    int32_t r = ex.Start();
    if (r == 0) r = ex.RenderAll(kFrames, [&pattern](int32_t index) { return pattern.Render(index); });
    ex.Stop();
    t1 = NowSec();
    if (r != 0 || ex.m_packets.load() != kFrames || ex.m_writeErrors.load() != 0) {
      fprintf(stderr, "our export failed: result 0x%08X (%s), %d packets, %d write errors\n", (unsigned)r,
              qor::ResultName(r), ex.m_packets.load(), ex.m_writeErrors.load());
      ok = false;
      break;
    }
    oursFps.push_back(kFrames / (t1 - t0));
    renderMs.push_back(ex.m_renderSec * 1000 / kFrames);
    waitMs.push_back(ex.m_waitSec * 1000 / kFrames);
    drainS.push_back(ex.m_drainSec);
    printf("round %d: ours %.2f fps, ffmpeg %.2f fps, ffmpeg with our frame times %.2f fps\n", round + 1,
           oursFps.back(), ffFps.back(), ffMsFps.back());
    fflush(stdout);
  }
  glDeleteFramebuffers(1, &readFbo);

  if (ok) {
    const long oursKb = VmHwmKb();
    const double ours = Median(oursFps), ff = Median(ffFps), ffMs = Median(ffMsFps);
    printf("\n%-52s %8s %14s %10s   %s\n", "", "fps", "peak memory", "file", "ffprobe: codec|duration|frames");
    auto row = [](const char* name, double fps, long kb, const std::string& path) {
      printf("%-52s %8.2f %10.1f MiB %6.2f MiB   %s\n", name, fps, kb / 1024.0, FileSize(path) / 1048576.0,
             ProbeSummary(path).c_str());
    };
    row("ours (GL pattern + read-back + x264 + AAC + muxer)", ours, oursKb, oursPath);
    row("ffmpeg (testsrc2 + x264 + AAC)", ff, ffKb, ffmpegPath);
    row("ffmpeg, x264 given our frame times (diagnostic)", ffMs, ffMsKb, ffmpegMsPath);
    printf(
        "ours, per picture on the GL thread: %.1f ms pattern + read-back + NV12->YUV420P, %.1f ms waiting for\n"
        "      the encoder; %.2f s from the last picture to the closed file\n",
        Median(renderMs), Median(waitMs), Median(drainS));
    printf(
        "      the GL thread alone (no encoder beside it): %.1f ms pattern, %.1f ms read-back + conversion\n"
        "      (of which %.1f ms the NV12->YUV420P conversion)\n",
        patternMs, readBackMs, convertMs);
    // Ratios per round (both sides under the same machine load), then the median.
    std::vector<double> ratios, ratiosMs;
    for (size_t i = 0; i < oursFps.size(); i++) {
      ratios.push_back(oursFps[i] / ffFps[i]);
      ratiosMs.push_back(oursFps[i] / ffMsFps[i]);
    }
    const double ratio = Median(ratios);
    printf(
        "\nratio ours / ffmpeg fps (median of the rounds' ratios): %.2f   target ≥ 0.85× ffmpeg's frames per second: "
        "%s\n",
        ratio, ratio >= 0.85 ? "met" : "NOT met");
    printf("ratio ours / ffmpeg with our frame times: %.2f\n", Median(ratiosMs));
    printf(
        "peak memory ours / ffmpeg: %.2f (ours: VmHWM of this process, GL context and driver included;\n"
        "      ffmpeg: ru_maxrss of the child)\n",
        (double)oursKb / (double)ffKb);
    printf(
        "note: our figure includes rendering the pattern and the GL read-back on %s\n"
        "      (Mesa's software renderer, sharing the CPU with x264); ffmpeg's source is testsrc2, a different\n"
        "      picture of the same kind (gradients, flat shapes, motion).\n",
        rendererName.c_str());
  }

  return ok ? 0 : 1;
}
