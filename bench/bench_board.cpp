// Timeline board drawing speed, in one run: a draft of 32 rows and 200 items
// (ffmpeg-made clips on the real engine, reached through the engine bridge as
// the editor does) on a board 1920 pixels wide, drawn headless into its
// bitmap, against cairo drawing the same picture (row backgrounds, rounded
// item bodies in their kind's colour, item names, row numbers and the play
// head's column) into an image surface of the same size:
//  - a full redraw (every row and item drawn again);
//  - a scroll step (one wheel step of the rows; rows keep their pictures on
//    both sides: the board's row bitmaps, cairo's row surfaces);
// with the absolute budget of 8 ms per full redraw printed beside, and the
// resident memory growth over 1000 scroll steps.
// Sound items carry their waveform strip: the board draws the wave picture
// its item view keeps; cairo paints the same picture, kept as an image
// surface, over the item body. Clips carry their thumbnail strip (the
// pool's decoded tiles and, below them, the sound's waveform): the board
// copies the strip its clip view keeps into the body; cairo paints the same
// strip lines, kept as an image surface, into the item body. Both sides draw
// once the pool has made every picture the visible clips ask for.
// Usage: bench_board [rounds, default 3] [full|scroll: that step only, for a profiler]
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BoardDraft.h"

using namespace velmo_bench;

namespace {

constexpr int kRows = 32;
constexpr int kItems = 200;
constexpr int kBoardW = 1920, kBoardH = 480;
constexpr int kRepeats = 50;
// One wheel step: the board moves its rows 10 pixels per wheel unit.
constexpr int kStepPixels = 40;

// What the cairo side draws: each row's items as (x, width, colour, name).
struct PlainItem {
  double x, w;
  uint32_t color;
  std::string name;
  cairo_surface_t* strip = nullptr;  // the waveform of a sound item
  cairo_surface_t* tiles = nullptr;  // the thumbnail strip of a clip
  int tilesTop = 0;                  // its first line in the row
};
struct PlainRow {
  int id, height;
  std::vector<PlainItem> items;
  cairo_surface_t* cache = nullptr;
};

class CairoBoard {
 public:
  CairoBoard(int w, int h, int top, int areaH) : width(w), height(h), areaTop(top), areaHeight(areaH) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
  }
  ~CairoBoard() {
    for (PlainRow& r : rows) {
      if (r.cache) cairo_surface_destroy(r.cache);
      for (PlainItem& it : r.items)
        for (cairo_surface_t* p : {it.strip, it.tiles})
          if (p) cairo_surface_destroy(p);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void DrawRow(PlainRow& row) {
    const int w = rowWidth;
    if (!row.cache) row.cache = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, row.height);
    cairo_t* c = cairo_create(row.cache);
    SetColor(c, 0xFF2A2A2E);
    cairo_paint(c);
    cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 12);
    for (const PlainItem& it : row.items) {
      if (it.x + it.w <= 0 || it.x >= w) continue;
      const double top = 2, bottom = row.height - 3;
      RoundRect(c, it.x, top, it.w, bottom - top, it.w >= 8 ? 4 : 0.1);
      SetColor(c, it.color);
      cairo_fill(c);
      if (it.tiles) {
        cairo_save(c);
        cairo_rectangle(c, it.x, top, it.w, bottom - top);
        cairo_clip(c);
        cairo_set_source_surface(c, it.tiles, it.x, it.tilesTop);
        cairo_paint(c);
        cairo_restore(c);
      }
      if (it.strip) {
        const double sh = std::min<double>(cairo_image_surface_get_height(it.strip), bottom - top);
        cairo_set_source_surface(c, it.strip, it.x, top);
        cairo_rectangle(c, it.x, top, std::min<double>(it.w, cairo_image_surface_get_width(it.strip)), sh);
        cairo_fill(c);
      }
      if (it.w > 24) {
        cairo_save(c);
        cairo_rectangle(c, it.x + 6, top + 2, it.w - 10, 20);
        cairo_clip(c);
        SetColor(c, 0xFFEEEEEE);
        cairo_move_to(c, it.x + 6, top + 15);
        cairo_show_text(c, it.name.c_str());
        cairo_restore(c);
      }
    }
    cairo_destroy(c);
    cairo_surface_flush(row.cache);
  }
  // The visible band of rows at `scroll`, rows drawn again when `full`.
  void Draw(int scroll, bool full, int playX) {
    SetColor(cr, 0xFF232327);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 16);
    int y = 0;
    for (PlainRow& row : rows) {
      const int top = y;
      y += row.height;
      if (top >= scroll + areaHeight || y <= scroll) continue;
      if (full || !row.cache) DrawRow(row);
      cairo_save(cr);
      cairo_rectangle(cr, 0, areaTop, width, areaHeight);
      cairo_clip(cr);
      cairo_set_source_surface(cr, row.cache, 64, areaTop + top - scroll);
      cairo_paint(cr);
      char label[16];
      snprintf(label, sizeof(label), "%2d", row.id);
      SetColor(cr, 0xFFAAAAAA);
      cairo_move_to(cr, 8, areaTop + top - scroll + 24);
      cairo_show_text(cr, label);
      cairo_restore(cr);
    }
    SetColor(cr, 0xFFFFFFFF);
    cairo_rectangle(cr, playX, areaTop, 1, areaHeight);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  int width, height, areaTop, areaHeight, rowWidth = 0;
  cairo_surface_t* surface;
  cairo_t* cr;
  std::vector<PlainRow> rows;
};

struct Figures {
  double full = 0, scroll = 0, plainFull = 0, plainScroll = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  BoardDraft draft("bench_board");
  // Four real clips: two videos with sound, a sound file and a longer video.
  const std::vector<std::string> clips = {
      velmo_test::MakeMedia("bench_board_a.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-g", "25",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
      velmo_test::MakeMedia("bench_board_b.mp4",
                            {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                             "sine=frequency=660:sample_rate=48000:duration=3", "-c:v", "libx264", "-g", "25",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
      velmo_test::MakeMedia("bench_board_c.wav",
                            {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=3"}),
      velmo_test::MakeMedia("bench_board_d.mp4", {"-f", "lavfi", "-i", "smptebars=size=640x360:rate=25:duration=3",
                                                  "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"})};
  for (const std::string& c : clips)
    if (c.empty()) {
      std::printf("bench_board: ffmpeg could not make the clips\n");
      return 1;
    }
  if (!draft.Open(kBoardW, kBoardH)) return 1;
  CViewInst* inst = draft.inst;
  CViewBoard* board = draft.board;
  CViewBoardMovie* movie = draft.movie;

  // 200 items over 32 rows: rows 1..8 hold 7 items, the rest 6 (7 * 8 + 6 * 24).
  const double t0 = NowMs();
  int added = 0;
  for (int row = 1; row <= kRows && added < kItems; ++row) {
    const int n = std::min(row <= 8 ? 7 : 6, kItems - added);
    const std::string& file = clips[(row - 1) % clips.size()];
    const int type = (row - 1) % clips.size() == 2 ? 2 : 1;
    if (!draft.AddRow(row, n, file, type)) return 1;
    added += n;
  }
  draft.Sync();
  draft.SetZoom(10.0);
  inst->playPos = 5000;
  const double loadMs = NowMs() - t0;
  int boardItems = 0;
  for (CViewBoardTrack* r : movie->Rows()) boardItems += (int)r->Items().size();

  auto fullRedraw = [&]() { draft.FullRedraw(); };
  // The first draws make the sound items' wave pictures and the clips'
  // thumbnail strips, of every row: the area shows a band of rows at a time.
  int content = 0;
  for (CViewBoardTrack* r : movie->Rows()) content += r->GetRowHeight();
  for (int top = 0;; top += movie->GetHeight()) {
    movie->SetScroll(std::min(top, std::max(0, content - movie->GetHeight())));
    if (!draft.WaitComplete()) return 1;
    if (top + movie->GetHeight() >= content) break;
  }
  // Once more over every band, the strips now current: none asks again.
  for (int top = 0; top < content; top += movie->GetHeight()) {
    movie->SetScroll(std::min(top, std::max(0, content - movie->GetHeight())));
    draft.FullRedraw();
  }
  movie->SetScroll(0);
  draft.FullRedraw();
  // The same rows for cairo, from what the board holds.
  CairoBoard plain(board->GetWidth(), board->GetHeight(), movie->GetRect().top, movie->GetHeight());
  plain.rowWidth = movie->GetWidth();
  for (CViewBoardTrack* r : movie->Rows()) {
    PlainRow pr;
    pr.id = r->GetTrackId();
    pr.height = r->GetRowHeight();
    for (CViewItemBase* v : r->Items()) {
      const double x = (v->GetPosition() - inst->viewStart) / inst->zoom;
      const double w = (v->GetMovieEnd() - v->GetPosition()) / inst->zoom;
      cairo_surface_t* strip = nullptr;
      if (CViewItemAudio* a = dynamic_cast<CViewItemAudio*>(v)) strip = SurfaceOf(a->GetWavePicture());
      int tilesTop = 0;
      cairo_surface_t* tiles = pr.height >= 68 ? StripSurfaceOf(v, pr.height, &tilesTop) : nullptr;
      pr.items.push_back({x, w, CViewItemBase::KindColor(v->GetType()), v->GetItemName(), strip, tiles, tilesTop});
    }
    plain.rows.push_back(pr);
  }
  const int playX = (int)((inst->playPos - inst->viewStart) / inst->zoom) + 64;

  // One wheel step down, or up at the bottom.
  int direction = -1;
  auto scrollStep = [&]() {
    const int before = movie->GetScroll();
    movie->OnMouseWheel(movie->GetScreenLeft() + 100, movie->GetScreenTop() + 10, 32, direction * kStepPixels / 10);
    if (movie->GetScroll() == before) {
      direction = -direction;
      movie->OnMouseWheel(movie->GetScreenLeft() + 100, movie->GetScreenTop() + 10, 32, direction * kStepPixels / 10);
    }
  };
  int plainScroll = 0, plainDir = 1;
  auto plainScrollStep = [&]() {
    int content = 0;
    for (const PlainRow& r : plain.rows) content += r.height;
    const int limit = std::max(0, content - plain.areaHeight);
    int next = plainScroll + plainDir * kStepPixels;
    if (next < 0 || next > limit) {
      plainDir = -plainDir;
      next = plainScroll + plainDir * kStepPixels;
    }
    plainScroll = std::max(0, std::min(limit, next));
    plain.Draw(plainScroll, false, playX);
  };

  fullRedraw();
  plain.Draw(0, true, playX);
  // "full" or "scroll" as the second argument: only that, many times (for a
  // profiler).
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "full" || only == "scroll") {
    for (int i = 0; i < 2000; ++i) only == "full" ? fullRedraw() : scrollStep();
    return 0;
  }
  const int32_t requestsBefore = draft.ThumbRequests();
  std::vector<double> full, scroll, pFull, pScroll;
  for (int r = 0; r < rounds; ++r) {
    double a = NowMs();
    for (int i = 0; i < kRepeats; ++i) fullRedraw();
    full.push_back((NowMs() - a) / kRepeats);
    a = NowMs();
    for (int i = 0; i < kRepeats; ++i) plain.Draw(0, true, playX);
    pFull.push_back((NowMs() - a) / kRepeats);
    a = NowMs();
    for (int i = 0; i < kRepeats; ++i) scrollStep();
    scroll.push_back((NowMs() - a) / kRepeats);
    a = NowMs();
    for (int i = 0; i < kRepeats; ++i) plainScrollStep();
    pScroll.push_back((NowMs() - a) / kRepeats);
  }
  // Resident memory over 1000 scroll steps (after a warm-up of 100).
  for (int i = 0; i < 100; ++i) scrollStep();
  const long before = ResidentKb();
  for (int i = 0; i < 1000; ++i) scrollStep();
  const long after = ResidentKb();
  const int32_t requests = draft.ThumbRequests() - requestsBefore;

  auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
  };
  std::printf("bench_board: %d rounds of %d draws, %zu rows, %d items (%d made in %.0f ms), board %dx%d, area %dx%d\n",
              rounds, kRepeats, movie->Rows().size(), boardItems, added, loadMs, board->GetWidth(), board->GetHeight(),
              movie->GetWidth(), movie->GetHeight());
  auto line = [](const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("  %-36s %8.3f %s (runs %.3f..%.3f)\n", what, Median(v), unit, Min(v), Max(v));
  };
  std::printf("full redraw:\n");
  line("velmo board", full, "ms");
  line("cairo", pFull, "ms");
  line("ratio (target <= 2x)", ratios(full, pFull), "x");
  std::printf("  absolute budget 8 ms per full redraw: %s (median %.3f ms)\n", Median(full) <= 8 ? "met" : "missed",
              Median(full));
  std::printf("scroll step:\n");
  line("velmo board", scroll, "ms");
  line("cairo (cached row surfaces)", pScroll, "ms");
  line("ratio (target <= 2x)", ratios(scroll, pScroll), "x");
  std::printf("resident memory over 1000 scroll steps: %ld kB before, %ld kB after, growth %ld kB\n", before, after,
              after - before);
  std::printf("thumbnail strip requests sent during the timed draws: %d\n", requests);
  return 0;
}
