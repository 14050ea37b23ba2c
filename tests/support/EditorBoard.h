// What the real editor's board holds, for window tests: the items of the
// draft's saved project file (the engine saves it after every edit, with an
// undo snapshot beside it), the snapshots, and the items the board draws,
// read from the window's pixels. Header only: the tests that use it link the
// core library for its JSON reader.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/RellJson.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"

namespace velmo_test {

// One item of a saved project: its track (row), item type (1 video, 2
// audio, 3 picture) and place on the timeline in ms.
struct SavedItem {
  int32_t track = 0;
  int32_t type = 0;
  int64_t start = 0;
  int64_t end = 0;
  std::string file;
  bool operator==(const SavedItem& o) const {
    return track == o.track && type == o.type && start == o.start && end == o.end && file == o.file;
  }
  bool operator<(const SavedItem& o) const {
    if (track != o.track) return track < o.track;
    if (start != o.start) return start < o.start;
    if (type != o.type) return type < o.type;
    return end < o.end;
  }
};

inline std::string Describe(const std::vector<SavedItem>& items) {
  std::string out;
  for (const SavedItem& i : items)
    out += std::to_string(i.track) + ":" + std::to_string(i.type) + "@" + std::to_string(i.start) + "-" +
           std::to_string(i.end) + " ";
  return out;
}

// The items of a project file, sorted by track and start; false when it
// does not parse.
inline bool ReadSavedItems(const std::string& path, std::vector<SavedItem>* out) {
  out->clear();
  CRellJson doc;
  if (doc.Load(path.c_str()) != 0 || !doc.GetRoot()) return false;
  CJsonNode* root = doc.GetRoot();
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* track = root->m_lstNode.GetNext(pos);
    if (!track->FindItem("trackIndex")) continue;
    const int32_t id = track->GetInt("trackIndex", false, -1);
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      if (std::string(item->m_pName).compare(0, 5, "item_") != 0) continue;
      SavedItem s;
      s.track = id;
      s.type = item->GetInt("itemType", false, 0);
      s.start = item->GetInt64("MoviePos", false, 0);
      s.end = s.start + item->GetInt64("MediaEnd", false, 0) - item->GetInt64("MediaPos", false, 0);
      s.file = item->GetString("itemFileName", false, "");
      out->push_back(s);
    }
  }
  std::sort(out->begin(), out->end());
  return true;
}

inline std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The draft's own project file (not an undo or redo snapshot); empty before
// the first save.
inline std::string DraftProject(EditorProcess& editor) {
  for (const std::string& f : editor.FindFiles(".qor", true)) {
    const std::string name = BaseName(f);
    if (name.compare(0, 5, "undo_") != 0 && name.compare(0, 5, "redo_") != 0 && f.find("/hist/") == std::string::npos)
      return f;
  }
  return std::string();
}

// How many snapshot files of the kind ("undo_" or "redo_") lie below the home.
inline int CountSnapshots(EditorProcess& editor, const std::string& prefix) {
  int n = 0;
  for (const std::string& f : editor.FindFiles(".qor", true)) n += BaseName(f).compare(0, 5, prefix) == 0 ? 1 : 0;
  return n;
}

// The board's picture: where its ruler and rows begin, and the items each
// row draws, read from a window picture.
struct BoardPicture {
  static constexpr uint32_t kRuler = 0x1F1F23, kRow = 0x1C1B1B, kRowLine = 0x202020, kHead = 0xAAAAAA;
  // Body colours of the item kinds as the window shows them, read from the
  // program's own colour table (res/json/qorColor.json: boardMediaVideo,
  // boardMediaAudio, boardMediaImage; 0xAARRGGBB there), these when it
  // cannot be read. Icons, names and the audio wave drawn over a body are
  // other colours, which Kind() leaves out.
  uint32_t video = 0x004147, audio = 0x104758, image = 0xD58832;

  BoardPicture() {
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    CRellJson doc;
    const std::string table = std::string(src ? src : ".") + "/res/json/qorColor.json";
    if (doc.Load(table.c_str()) != 0 || !doc.GetRoot()) return;
    CJsonNode* colors = doc.FindNode("qorColor");
    if (!colors) return;
    video = (uint32_t)colors->GetInt("boardMediaVideo", false, (int32_t)video) & 0xFFFFFF;
    audio = (uint32_t)colors->GetInt("boardMediaAudio", false, (int32_t)audio) & 0xFFFFFF;
    image = (uint32_t)colors->GetInt("boardMediaImage", false, (int32_t)image) & 0xFFFFFF;
  }
  // x of time 0: the 64 px header and the rows' 3 px inset.
  static constexpr int kOrigin = 67;

  std::vector<uint32_t> px;
  int width = 0, height = 0;
  int rulerTop = -1, rowsTop = -1;

  uint32_t At(int x, int y) const { return px[(size_t)y * width + x]; }
  // Finds the ruler and the first row in column x (a column where row 0 is
  // empty).
  bool Locate(int x) {
    rulerTop = rowsTop = -1;
    if (px.empty()) return false;
    // The ruler's own fill shows at its right end, past the ticks and
    // labels of the visible stretch.
    const int rx = width - 34;
    for (int y = height / 2; y < height - 21; ++y) {
      const uint32_t p = At(x, y);
      if (rulerTop < 0 && NearRgb(At(rx, y), kRuler, 2) && NearRgb(At(rx, y + 20), kRuler, 2)) rulerTop = y;
      // The rows begin where the ruler ends (row 0 may be the active row,
      // drawn lighter).
      if (rulerTop >= 0 && rowsTop < 0 && y > rulerTop + 29 && !NearRgb(p, kRuler, 2)) rowsTop = y;
    }
    return rulerTop >= 0 && rowsTop > rulerTop;
  }
  bool Grab(EditorProcess& editor, int column) {
    if (!editor.Grab(&px)) return false;
    width = editor.Width();
    height = editor.Height();
    return Locate(column);
  }
  // The kind a pixel shows: 1 video, 2 audio, 3 picture, 0 an empty row,
  // -1 anything else (selection frame, play head, text).
  int Kind(uint32_t p) const {
    if (NearRgb(p, video, 8)) return 1;
    if (NearRgb(p, audio, 8)) return 2;
    if (NearRgb(p, image, 8)) return 3;
    if (NearRgb(p, kRow, 3) || NearRgb(p, kRowLine, 3)) return 0;
    return -1;
  }
  // Row heights as the board lays them out: 72 px for a row with video, 48
  // with audio, else 32.
  static int RowHeight(const std::vector<SavedItem>& items, int32_t row) {
    int h = 32;
    for (const SavedItem& i : items)
      if (i.track == row) h = std::max(h, i.type == 1 ? 72 : i.type == 2 ? 48 : 32);
    return h;
  }
  // The line through a row's bodies that shows their plain colour: below
  // the names; in a video row below the thumbnail strip, above the wave.
  int BodyLine(const std::vector<SavedItem>& items, int32_t row) const {
    for (const SavedItem& i : items)
      if (i.track == row && i.type == 1) return RowTop(items, row) + 56;
    return RowTop(items, row) + 26;
  }
  int RowTop(const std::vector<SavedItem>& items, int32_t row) const {
    int y = rowsTop;
    for (int32_t r = 0; r < row; ++r) y += RowHeight(items, r);
    return y;
  }
  // Time per pixel as the rows show it: from the row whose bodies reach
  // furthest right without running past the rows' visible end, its last
  // item's end against the right end of its bodies. 0 when no row tells.
  double MsPerPixel(const std::vector<SavedItem>& items, int rows) const {
    double best = 0;
    int bestRight = -1;
    for (int32_t r = 0; r < rows; ++r) {
      const int y = BodyLine(items, r);
      if (y >= height - 20) break;
      int64_t end = 0;
      for (const SavedItem& i : items)
        if (i.track == r) end = std::max(end, i.end);
      int right = -1;
      for (int x = kOrigin; x < width - 100; ++x)
        if (Kind(At(x, y)) > 0) right = x + 1;
      if (end > 0 && right > kOrigin && right < width - 104 && right > bestRight) {
        bestRight = right;
        best = (double)end / (right - kOrigin);
      }
    }
    return best;
  }
  // Compares the rows 0..rows-1 with the saved items: along a line through
  // every row's bodies (below their names), each pixel further than 3 px
  // from an item edge shows the kind of the item that covers it, or an
  // empty row, on the time scale of MsPerPixel. Empty
  // when the rows show exactly the items, else what differs.
  std::string Compare(const std::vector<SavedItem>& items, int rows) const {
    bool any = false;
    for (int32_t r = 0; r < rows; ++r) {
      const int y = BodyLine(items, r);
      for (int x = kOrigin; y < height - 20 && x < width - 100 && !any; ++x) any = Kind(At(x, y)) > 0;
    }
    if (items.empty()) return any ? "bodies drawn on an empty board" : std::string();
    const double msPerPx = MsPerPixel(items, rows);
    if (msPerPx <= 0) return "no bodies drawn";
    std::string out;
    for (int32_t r = 0; r < rows; ++r) {
      const int y = BodyLine(items, r);
      if (y >= height - 20) break;
      int wrong = 0, firstWrong = -1;
      for (int x = kOrigin; x < width - 100; ++x) {
        const double t = (x - kOrigin + 0.5) * msPerPx;
        int want = 0;
        bool nearEdge = false;
        for (const SavedItem& i : items) {
          if (i.track != r) continue;
          const double x0 = kOrigin + i.start / msPerPx, x1 = kOrigin + i.end / msPerPx;
          // A transition is drawn over the ends of the two clips it joins:
          // its span is not compared.
          if (i.type == 7 && x >= x0 - 3 && x <= x1 + 3) nearEdge = true;
          if (i.type == 7) continue;
          if (std::abs(x - x0) <= 3 || std::abs(x - x1) <= 3) nearEdge = true;
          if (t >= i.start && t < i.end) want = i.type;
        }
        const int got = Kind(At(x, y));
        if (nearEdge || got < 0 || got == want) continue;
        if (firstWrong < 0) firstWrong = x;
        ++wrong;
      }
      if (wrong > 0)
        out += "row " + std::to_string(r) + ": " + std::to_string(wrong) + " px differ from x " +
               std::to_string(firstWrong) + "; ";
    }
    return out;
  }
  // The x of time `ms` with the scale the rows show.
  int XOf(const std::vector<SavedItem>& items, int rows, int64_t ms) const {
    const double msPerPx = MsPerPixel(items, rows);
    return msPerPx > 0 ? kOrigin + (int)((double)ms / msPerPx + 0.5) : kOrigin;
  }
  // The rows' part of the picture (from the ruler down, inside the pane's
  // one-pixel frame, which marks the pane of the last press), for
  // comparing two pictures of the board.
  std::vector<uint32_t> Rows() const {
    std::vector<uint32_t> out;
    if (rulerTop < 0) return out;
    for (int y = rulerTop; y < height - 4; ++y)
      out.insert(out.end(), px.begin() + (size_t)y * width + 1, px.begin() + (size_t)y * width + width - 2);
    return out;
  }
  // Where two pictures of the rows (as Rows gives them, from this board's
  // ruler down) differ: the window rectangle, the pixel count and the
  // first pixel's two colours; empty when they are the same.
  std::string Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) const {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    const int stride = width - 3;
    int x0 = width, y0 = height, x1 = -1, y1 = -1, n = 0;
    char first[64] = "";
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      const int x = 1 + (int)(i % stride), y = rulerTop + (int)(i / stride);
      if (n++ == 0) snprintf(first, sizeof(first), " first at (%d,%d): %06x then %06x", x, y, a[i], b[i]);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    if (n == 0) return "";
    return std::to_string(n) + " pixels in (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" +
           std::to_string(x1) + "," + std::to_string(y1) + "), ruler at " + std::to_string(rulerTop) + first;
  }
  // The rows' picture without the inside of the video rows' bodies: their
  // info line, thumbnail strip and wave band are drawn from what the media
  // pool delivers in its own time.
  std::vector<uint32_t> Rows(const std::vector<SavedItem>& items, int rows) const {
    std::vector<uint32_t> out = Rows();
    if (out.empty()) return out;
    const int stride = width - 3;
    for (int32_t r = 0; r < rows; ++r) {
      bool video = false;
      for (const SavedItem& i : items) video = video || (i.track == r && i.type == 1);
      if (!video) continue;
      for (int y = RowTop(items, r) + 4; y < RowTop(items, r) + 70 && y < height - 4; ++y)
        if (y >= rulerTop) std::fill_n(out.begin() + (size_t)(y - rulerTop) * stride, stride, 0u);
    }
    return out;
  }
};

// A test of the real editor window driven through XTest: the editor
// started, the pointer, buttons and keys as xdotool sends them, and the
// items of the draft's saved project.
class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    if (RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"}) != 0)
      GTEST_SKIP() << "needs zenity and xdotool";
    ASSERT_TRUE(editor.Start()) << "no editor window";
    win = std::to_string(editor.Window());
    W = editor.Width();
    H = editor.Height();
  }
  void Move(int x, int y) {
    editor.Xdotool({"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
    usleep(40000);
  }
  void Click(int x, int y) {
    Move(x, y);
    editor.Xdotool({"click", "1"});
    usleep(200000);
  }
  // One press and release of a key combination.
  void Key(const std::string& keys) {
    editor.Xdotool({"key", "--delay", "60", keys});
    usleep(150000);
  }
  std::vector<SavedItem> Saved() {
    std::vector<SavedItem> items;
    const std::string project = DraftProject(editor);
    if (!project.empty()) ReadSavedItems(project, &items);
    return items;
  }

  EditorProcess editor;
  std::string win;
  int W = 0, H = 0;
};

}  // namespace velmo_test
