// What the board benchmarks share: a draft on the real engine reached
// through the engine bridge as the editor does, with the board pane drawn
// headless into its bitmap; items added from ffmpeg-made files; the board's
// scale handed to the engine as the editor's zoom does; a wait until the
// media pool has made every thumbnail and wave value the visible items ask
// for; and the cairo pieces of the anchors (colours, rounded rectangles,
// the board's pictures as image surfaces).
#pragma once

#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemStrip.h"
#include "board/ViewItemVideo.h"
#include "core/OsLayer.h"
#include "engine/ViewEngn.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace velmo_bench {

// The main view's presenting, without keeping anything.
class QuietMain : public CViewMainLink {
 public:
  int32_t PostEvent(qorEventItem*, bool) override { return 0; }
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  int32_t PresentView(CViewBase*, AVFrame*) override { return 0; }
};

inline long ResidentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

inline void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                        (argb >> 24) / 255.0);
}

inline void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// An image surface holding `rows` lines from `top` of an RGBA picture
// (premultiplied, as cairo keeps it); all lines when `rows` < 0.
inline cairo_surface_t* SurfaceOf(const AVFrame* pic, int top = 0, int rows = -1) {
  if (!pic || pic->width <= 0 || pic->height <= 0 || top < 0 || top >= pic->height) return nullptr;
  if (rows < 0 || top + rows > pic->height) rows = pic->height - top;
  if (rows <= 0) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pic->width, rows);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* in = pic->data[0] + (size_t)(top + y) * pic->linesize[0];
    uint32_t* out = reinterpret_cast<uint32_t*>(data + (size_t)y * stride);
    for (int x = 0; x < pic->width; ++x) {
      const uint32_t a = in[4 * x + 3];
      out[x] = a << 24 | (in[4 * x] * a / 255) << 16 | (in[4 * x + 1] * a / 255) << 8 | (in[4 * x + 2] * a / 255);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// The picture lines of a clip view's thumbnail strip that the view copies
// into its body (thumbnails and, below them, the waveform band), as an image
// surface; null for other views or a strip not made yet. `rowOffset` gets
// where those lines start in a body `bodyHeight` lines high.
inline cairo_surface_t* StripSurfaceOf(CViewItemBase* v, int bodyHeight, int* rowOffset) {
  auto* video = dynamic_cast<CViewItemVideo*>(v);
  if (!video || !video->GetThumbs() || !video->GetThumbs()->GetStrip()) return nullptr;
  const int m = CViewItemBase::kLine;
  if (rowOffset) *rowOffset = bodyHeight - 68 + m;
  return SurfaceOf(video->GetThumbs()->GetStrip(), m, CViewItemThumb::kStripHeight - 2 * m);
}

// A draft with its board pane on the real engine.
class BoardDraft {
 public:
  // `name` prefixes the lines printed on failure.
  explicit BoardDraft(const char* benchName) : name(benchName) {}
  ~BoardDraft() {
    if (adapter && adapter->Bridge()) adapter->Bridge()->DestroyEngine();
    adapter.reset();
    root.reset();
  }

  // Starts the engine with the canvas size the monitor gives it (the media
  // pool makes pictures only once it is known), opens a draft and makes a
  // board pane `boardW` x `boardH` below a 600-line top; false (with a line
  // printed) when any step fails.
  bool Open(int boardW, int boardH) {
    if (!gl.ok()) return Fail("no OpenGL 3.3 context (run under Xvfb)");
    root.reset(new CViewEvent());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    if (inst->OpenDraft(nullptr, nullptr, 2) != 0) return Fail("the draft folder could not be made");
    adapter.reset(new CViewEngnAdapter(inst));
    adapter->Attach();
    bridge = adapter->Bridge();
    if (bridge->CreateEngine() != 0) return Fail("no engine");
    bridge->SetInfo(9, 640, 0, nullptr);
    bridge->SetInfo(10, 360, 0, nullptr);
    const std::string project = env.tmp.path() + "drafts/movie.qor";
    if (inst->OpenDraft(project.c_str(), nullptr, 0) != 0) return Fail("the draft did not open");
    inst->SetState(CViewInst::kStateEditing);
    root->CreateAt(nullptr, 0, 0, boardW, 600 + boardH);
    velmo_test::LayoutDoc doc(
        "{\"viewBoard\":{\"jsonFile\":\"res/json/qorView_Board.json\",\"viewLeft\":\"0\",\"viewTop\":\"600\","
        "\"viewWidth\":\"0\",\"viewHeight\":\"0\",\"colorFill\":\"0XFF232327\"}}");
    board = new CViewBoard(inst);
    board->Create(root.get(), doc.Node("viewBoard"));
    root->boardPane = board;
    movie = board->GetMovie();
    if (!movie) return Fail("no track area");
    return true;
  }

  // Puts `n` items of file `file` (kind `kind`) on row `row`, one every
  // 3200 ms from 0.
  bool AddRow(int row, int n, const std::string& file, int kind) {
    void* track = bridge->GetTrack(row);
    for (int k = 0; k < n; ++k)
      if (!track || !bridge->AddItem(track, file.c_str(), kind, (int64_t)k * 3200)) {
        std::printf("%s: item %d (kind %d) did not go onto row %d\n", name, k, kind, row);
        return false;
      }
    return true;
  }

  // The engine's pending work done and the board's rows read again.
  void Sync() {
    bridge->RunPending();
    board->PaneSyncWithEngine();
  }

  // The board at `msPerPixel` from time 0, the engine told the scale as the
  // board's zoom tells it, the rows to be drawn again.
  void SetZoom(double msPerPixel) {
    inst->zoom = msPerPixel;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(msPerPixel * inst->boardWidth);
    bridge->SetBoardView(msPerPixel, inst->viewStart, inst->viewEnd);
    movie->SetDirty(true);
  }

  // Every row and item view drawn again.
  void FullRedraw() {
    board->SetDirty(true);
    for (CViewBoardTrack* r : movie->Rows()) {
      r->SetDirty(true);
      for (CViewItemBase* v : r->Items()) v->SetDirty(true);
    }
    board->Draw(false);
  }

  // How many strip requests the clip views have sent so far.
  int32_t ThumbRequests() const {
    int32_t n = 0;
    for (CViewBoardTrack* r : movie->Rows())
      for (CViewItemBase* v : r->Items())
        if (auto* video = dynamic_cast<CViewItemVideo*>(v))
          if (video->GetThumbs()) n += video->GetThumbs()->GetRequestCount();
    return n;
  }

  // Draws the whole board again until every sound view's wave is complete
  // and no clip view asks the pool for its pictures again (its strip is
  // complete), or 60 s passed; `extra` may hold a further condition. The
  // pool's pictures and wave values arrive in their own time; its "new
  // media data" news reaches the board's rows as in the editor.
  bool WaitComplete(const std::function<bool()>& extra = nullptr) {
    const double until = NowMs() + 60000;
    for (bool first = true;; first = false) {
      if (!first) movie->RefreshMedia();
      FullRedraw();
      const int32_t after = ThumbRequests();
      // A second draw with nothing new must not ask again.
      FullRedraw();
      bool done = ThumbRequests() == after && StripsComplete() && (!extra || extra());
      for (CViewBoardTrack* r : movie->Rows())
        for (CViewItemBase* v : r->Items())
          if (auto* a = dynamic_cast<CViewItemAudio*>(v)) done = done && a->WaveComplete();
      if (done) return true;
      if (NowMs() > until) {
        std::printf("%s: the pool did not complete every picture and wave in time\n", name);
        return false;
      }
      TimeSleepUs(50000);
    }
  }

  velmo_test::ViewEnv env;
  velmo_test::GLContext gl;
  QuietMain mainView;
  std::unique_ptr<CViewEvent> root;
  std::unique_ptr<CViewEngnAdapter> adapter;
  CViewInst* inst = nullptr;
  CViewEngn* bridge = nullptr;
  CViewBoard* board = nullptr;
  CViewBoardMovie* movie = nullptr;

 private:
  bool Fail(const char* what) {
    std::printf("%s: %s\n", name, what);
    return false;
  }
  // Every clip view on screen drew its body with all its pictures.
  bool StripsComplete() const {
    for (CViewBoardTrack* r : movie->Rows())
      for (CViewItemBase* v : r->Items())
        if (auto* video = dynamic_cast<CViewItemVideo*>(v))
          if (video->GetPosition() < inst->viewEnd && video->GetMovieEnd() > inst->viewStart && video->BodyIncomplete())
            return false;
    return true;
  }

  const char* name;
};

}  // namespace velmo_bench
