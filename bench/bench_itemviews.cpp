// Item views painting speed, in one run:
//  - 200 item views of four kinds made by the real engine from ffmpeg-made
//    files (video clips with their thumbnail strip, sound items with their
//    waveform, pictures, subtitle items with their sentence rows) on 32 rows
//    of a board 1920 pixels wide, painted headless at three zoom levels
//    (5, 20 and 80 ms per pixel), uncached (every view's body drawn again)
//    and cached (the track area composed again from the rows' kept
//    pictures, nothing on them having changed), against
//    cairo drawing the same shapes, texts, tiles and wave pictures (its row
//    surfaces drawn again, or kept);
//  - a waveform of 10 minutes of sound over 2000 columns: the sound item
//    view's wave picture built again after each of 50 zoom changes (from the
//    wave values the media pool keeps), against ffmpeg's showwavespic
//    drawing one 2000x48 picture of the same file (a process: it decodes
//    the file each time).
// Figures are medians of the rounds with their spread.
// Usage: bench_itemviews [rounds, default 3] [cached|uncached: that draw only, for a profiler]
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BoardDraft.h"
#include "board/ViewItemSubtt.h"
#include "core/FrameDraw.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace velmo_bench;

namespace {

constexpr int kRows = 32;
constexpr int kItems = 200;
constexpr int kBoardW = 1920, kBoardH = 480;
constexpr int kRepeats = 20;
constexpr double kZooms[3] = {5.0, 20.0, 80.0};
constexpr int kWaveColumns = 2000, kWaveRows = 48, kZoomChanges = 50;

// What cairo draws of one item: body, name, and by kind the thumbnail
// tiles, the wave picture or the sentence blocks with their texts.
struct PlainItem {
  int64_t start, end;
  uint32_t color;
  std::string name;
  int type;
};
struct PlainRow {
  int height;
  std::vector<PlainItem> items;
  cairo_surface_t* cache = nullptr;
};

// The subtitle file's sentences (ms from the item's start, text).
struct Sentence {
  int64_t from, to;
  const char* text;
};
const Sentence kSentences[3] = {{200, 900, "first line"}, {1100, 1900, "second line"}, {2100, 2900, "third line"}};

class CairoBoard {
 public:
  CairoBoard(int w, int h) : width(w), height(h) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(surface);
    tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 32);
    cairo_t* t = cairo_create(tile);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 48, 32);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.8, 0.2, 0.2);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.2, 0.2, 0.8);
    cairo_set_source(t, g);
    cairo_paint(t);
    cairo_pattern_destroy(g);
    cairo_destroy(t);
  }
  ~CairoBoard() {
    for (PlainRow& r : rows)
      if (r.cache) cairo_surface_destroy(r.cache);
    if (wave) cairo_surface_destroy(wave);
    cairo_surface_destroy(tile);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void DrawRow(PlainRow& row, double zoom) {
    const int w = rowWidth;
    if (!row.cache) row.cache = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, row.height);
    cairo_t* c = cairo_create(row.cache);
    SetColor(c, 0xFF2A2A2E);
    cairo_paint(c);
    cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(c, 12);
    for (const PlainItem& it : row.items) {
      const double x = it.start / zoom, iw = (it.end - it.start) / zoom;
      if (x + iw <= 0 || x >= w) continue;
      const double top = 2, bottom = row.height - 3;
      RoundRect(c, x, top, iw, bottom - top, iw >= 8 ? 4 : 0.1);
      SetColor(c, it.color);
      cairo_fill(c);
      cairo_save(c);
      cairo_rectangle(c, x, top, std::min<double>(iw, w - x), bottom - top);
      cairo_clip(c);
      if (it.type == 1) {
        for (double tx = x; tx < x + iw && tx < w; tx += 48) {
          cairo_set_source_surface(c, tile, tx, top + 16);
          cairo_rectangle(c, tx, top + 16, 48, 32);
          cairo_fill(c);
        }
      } else if (it.type == 2 && wave) {
        cairo_set_source_surface(c, wave, x, top);
        cairo_rectangle(c, x, top, iw, std::min<double>(cairo_image_surface_get_height(wave), bottom - top));
        cairo_fill(c);
      } else if (it.type == 4) {
        for (const Sentence& s : kSentences) {
          const double sx = x + s.from / zoom, sw = (s.to - s.from) / zoom;
          SetColor(c, 0xFFB8493A);
          cairo_rectangle(c, sx, top + 18, sw, bottom - top - 20);
          cairo_fill(c);
          if (sw > 16) {
            SetColor(c, 0xFFEEEEEE);
            cairo_move_to(c, sx + 3, bottom - 6);
            cairo_show_text(c, s.text);
          }
        }
      }
      if (iw > 24) {
        SetColor(c, 0xFFEEEEEE);
        cairo_move_to(c, x + 6, top + 15);
        cairo_show_text(c, it.name.c_str());
      }
      cairo_restore(c);
    }
    cairo_destroy(c);
    cairo_surface_flush(row.cache);
  }
  void Draw(bool full, double zoom) {
    SetColor(cr, 0xFF232327);
    cairo_paint(cr);
    int y = 0;
    for (PlainRow& row : rows) {
      const int top = y;
      y += row.height;
      if (top >= height) break;
      if (full || !row.cache) DrawRow(row, zoom);
      cairo_set_source_surface(cr, row.cache, 64, top);
      cairo_paint(cr);
    }
    cairo_surface_flush(surface);
  }
  int width, height, rowWidth = 0;
  cairo_surface_t* surface;
  cairo_t* cr;
  cairo_surface_t* tile;
  cairo_surface_t* wave = nullptr;
  std::vector<PlainRow> rows;
};

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return r;
}

void Line(const char* what, const std::vector<double>& v, const char* unit) {
  std::printf("  %-44s %9.3f %s (runs %.3f..%.3f)\n", what, Median(v), unit, Min(v), Max(v));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  BoardDraft draft("bench_itemviews");
  const std::string srt = draft.env.tmp.path() + "lines.srt";
  {
    FILE* f = std::fopen(srt.c_str(), "w");
    if (!f) return 1;
    for (int i = 0; i < 3; ++i) {
      const Sentence& s = kSentences[i];
      std::fprintf(f, "%d\n00:00:00,%03d --> 00:00:0%d,%03d\n%s\n\n", i + 1, (int)s.from, (int)(s.to / 1000),
                   (int)(s.to % 1000), s.text);
    }
    std::fclose(f);
  }
  std::vector<std::string> files;
  std::string longSound;
  try {
    files = {velmo_test::MakeMedia("bench_itemviews_v.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi",
                                    "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-g",
                                    "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}),
             velmo_test::MakeMedia("bench_itemviews_a.wav",
                                   {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=3"}),
             velmo_test::MakeMedia("bench_itemviews_p.png",
                                   {"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1"}),
             srt};
    longSound = velmo_test::MakeMedia(
        "bench_itemviews_10min.wav",
        {"-f", "lavfi", "-i",
         "sine=frequency=220:sample_rate=48000:duration=600,volume='0.2+0.8*abs(sin(t/7))':eval=frame"});
  } catch (const std::exception& e) {
    std::printf("bench_itemviews: ffmpeg could not make the media: %s\n", e.what());
    return 1;
  }
  const int kinds[4] = {1, 2, 3, 4};
  if (!draft.Open(kBoardW, kBoardH)) return 1;
  CViewInst* inst = draft.inst;
  CViewBoard* board = draft.board;
  CViewBoardMovie* movie = draft.movie;

  // 200 items over 32 rows, the kinds taking turns by row; the last row
  // holds the 10-minute sound.
  int added = 0;
  for (int row = 1; row <= kRows && added < kItems; ++row) {
    const int n = std::min(row <= 8 ? 7 : 6, kItems - added);
    if (!draft.AddRow(row, n, files[(row - 1) % 4], kinds[(row - 1) % 4])) return 1;
    added += n;
  }
  if (!draft.AddRow(kRows + 1, 1, longSound, 2)) return 1;
  draft.Sync();
  inst->viewStart = 0;
  inst->playPos = 5000;

  CViewItemAudio* longView = nullptr;
  std::vector<CViewItemBase*> views;
  for (CViewBoardTrack* r : movie->Rows())
    for (CViewItemBase* v : r->Items()) {
      if (r->GetTrackId() == kRows + 1)
        longView = dynamic_cast<CViewItemAudio*>(v);
      else
        views.push_back(v);
    }
  int perKind[5] = {0, 0, 0, 0, 0};
  for (CViewItemBase* v : views)
    if (v->GetType() >= 1 && v->GetType() <= 4) perKind[v->GetType()]++;
  if (!longView) {
    std::printf("bench_itemviews: no view of the long sound\n");
    return 1;
  }

  auto setZoom = [&](double z) { draft.SetZoom(z); };
  auto uncached = [&]() {
    board->SetDirty(true);
    for (CViewBoardTrack* r : movie->Rows()) r->SetDirty(true);
    board->Draw(false);
  };
  // The track area composed again from the rows' kept pictures (nothing on
  // the rows changed), as cairo paints its kept row surfaces.
  auto cached = [&]() {
    board->SetDirty(false);
    movie->SetDirty(false);
    board->Draw(false);
  };
  // The pool's pictures and wave values arrive in their own time: draw at
  // each zoom until they are complete (the long sound's view included).
  for (double z : kZooms) {
    setZoom(z);
    if (!draft.WaitComplete([&] { return longView->WaveComplete(); })) break;
  }

  CairoBoard plain(board->GetWidth(), movie->GetHeight());
  plain.rowWidth = movie->GetWidth();
  for (CViewBoardTrack* r : movie->Rows()) {
    if (r->GetTrackId() == kRows + 1) continue;
    PlainRow pr;
    pr.height = r->GetRowHeight();
    for (CViewItemBase* v : r->Items()) {
      pr.items.push_back({v->GetPosition(), v->GetMovieEnd(), CViewItemBase::KindColor(v->GetType()),
                          v->GetItemName() ? v->GetItemName() : "", v->GetType()});
      if (auto* a = dynamic_cast<CViewItemAudio*>(v))
        if (!plain.wave) plain.wave = SurfaceOf(a->GetWavePicture());
    }
    plain.rows.push_back(pr);
  }

  // "cached" or "uncached" as the second argument: only that draw, many
  // times at 20 ms/px (for a profiler).
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "cached" || only == "uncached") {
    setZoom(kZooms[1]);
    uncached();
    for (int i = 0; i < 1000; ++i) only == "cached" ? cached() : uncached();
    return 0;
  }

  // ---- Item views at three zoom levels ----
  std::printf(
      "bench_itemviews: %d rounds of %d draws; %zu item views (video %d, sound %d, picture %d, subtitle %d) "
      "on %zu rows, board %dx%d\n",
      rounds, kRepeats, views.size(), perKind[1], perKind[2], perKind[3], perKind[4], movie->Rows().size(),
      board->GetWidth(), board->GetHeight());
  bool allMet = true;
  for (double z : kZooms) {
    setZoom(z);
    uncached();
    plain.Draw(true, z);
    std::vector<double> ours[2], theirs[2];
    for (int r = 0; r < rounds; ++r) {
      double a = NowMs();
      for (int i = 0; i < kRepeats; ++i) uncached();
      ours[0].push_back((NowMs() - a) / kRepeats);
      a = NowMs();
      for (int i = 0; i < kRepeats; ++i) plain.Draw(true, z);
      theirs[0].push_back((NowMs() - a) / kRepeats);
      a = NowMs();
      for (int i = 0; i < kRepeats; ++i) cached();
      ours[1].push_back((NowMs() - a) / kRepeats);
      a = NowMs();
      for (int i = 0; i < kRepeats; ++i) plain.Draw(false, z);
      theirs[1].push_back((NowMs() - a) / kRepeats);
    }
    for (int c = 0; c < 2; ++c) {
      std::printf("%.0f ms/px, %s:\n", z, c == 0 ? "uncached (bodies drawn again)" : "cached (kept row pictures)");
      Line("item views", ours[c], "ms");
      Line("cairo", theirs[c], "ms");
      const std::vector<double> ratio = Ratios(ours[c], theirs[c]);
      Line("ratio (target <= 2x)", ratio, "x");
      allMet = allMet && Median(ratio) <= 2.0;
    }
  }

  // ---- The waveform of 10 minutes over 2000 columns ----
  AVFrame* waveFrame = FrameCreate(kWaveColumns, kWaveRows, AV_PIX_FMT_RGBA, 32);
  AVFrame* waveBody = FrameCreate(kWaveColumns, kWaveRows + 8, AV_PIX_FMT_RGBA, 32);
  if (!waveFrame || !waveBody) return 1;
  // The sound's row lies below the visible rows: one body drawn gets its
  // wave values from the pool.
  setZoom(600000.0 / kWaveColumns);
  longView->DrawBody(waveBody);
  if (!longView->GetWavePicture() || !longView->WaveComplete()) {
    std::printf("bench_itemviews: the long sound has no complete waveform\n");
    return 1;
  }
  std::vector<double> waveOurs, waveAnchor;
  for (int r = 0; r < rounds; ++r) {
    double a = NowMs();
    for (int i = 0; i < kZoomChanges; ++i) {
      // Zoom steps around the scale at which the 10 minutes fill the columns.
      setZoom(600000.0 / kWaveColumns * (0.8 + 0.4 * (i % 10) / 9.0));
      longView->BuildWaveform(waveFrame, kWaveRows, 0);
    }
    waveOurs.push_back(NowMs() - a);
    a = NowMs();
    const int rc =
        velmo_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", longSound, "-filter_complex",
                                "showwavespic=s=" + std::to_string(kWaveColumns) + "x" + std::to_string(kWaveRows),
                                "-frames:v", "1", "-f", "null", "-"});
    waveAnchor.push_back(NowMs() - a);
    if (rc != 0) {
      std::printf("bench_itemviews: ffmpeg showwavespic failed\n");
      return 1;
    }
  }
  av_frame_free(&waveFrame);
  av_frame_free(&waveBody);
  std::printf("waveform of 10 min over %d columns (last gain %.2f):\n", kWaveColumns, longView->GetLastGain());
  Line("item view: 50 zoom changes, each built again", waveOurs, "ms");
  Line("ffmpeg showwavespic, one picture (process)", waveAnchor, "ms");
  const std::vector<double> waveRatio = Ratios(waveOurs, waveAnchor);
  Line("ratio (target <= 1x)", waveRatio, "x");
  allMet = allMet && Median(waveRatio) <= 1.0;
  std::printf("targets: %s\n", allMet ? "all met" : "NOT all met");
  return 0;
}
