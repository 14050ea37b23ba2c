// View tree speed beside cairo, measured in the same run on the same tree:
// a 1600 x 900 layout of about 300 views (rounded non-opaque panels six
// deep, dividers, pictures and atlas labels), all marked dirty, laid out and
// drawn once per frame. The cairo side does the same work per view on the
// same rectangles: its own surface, the parent's pixels copied under a
// non-opaque panel, a rounded fill (or a plain one), the picture or text,
// the children, then a blend onto the parent. Both sides keep their
// surfaces between frames. Prints the median of 5 runs of 20 frames with the
// spread, and the ratio.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "view/ViewBorderBase.h"
#include "view/ViewDivider.h"
#include "view/ViewInst.h"
#include "view/ViewText.h"

namespace {

// Builds a JSON layout of four columns of nested rounded panels, loads it into a view tree, and
// mirrors every loaded view into a Node tree that has its own cairo image surface. Measure times a
// frame loop kRuns times. On the view side, each frame relays out the root, marks it dirty and
// draws it. On the cairo side, each frame paints every node onto its own surface and then blends
// it onto its parent. The mirror copies rectangles from GetRect, so it is built only after the
// layout loads, and both sides run once untimed before timing.
const int kRuns = 5;
const int kFrames = 20;
const int kColumns = 4;
const int kDepth = 6;

struct Stats {
  double median, low, high;
};

// Sorts the kRuns timings, so with five runs the median is ms[2] and low and high are the fastest
// and slowest whole runs of kFrames frames.
template <class F>
Stats Measure(F&& body) {
  std::vector<double> ms;
  for (int r = 0; r < kRuns; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// One level of a column: a rounded panel holding two dividers, two
// pictures, seven labels and the next level.
std::string Level(int depth, const std::string& picture) {
  // Fill colours alternate by depth parity: even depths get 3A3A40 and odd depths get 29292D.
  std::string s = "\"viewBorderBaseL" + std::to_string(depth) +
                  "\":{\"margin\":\"6\",\"padding\":\"4\",\"borderRadius\":\"8\",\"colorFill\":\"0XFF" +
                  (depth % 2 ? std::string("29292D") : std::string("3A3A40")) + "\"";
  // Only nested levels get a viewTop of 0.12; level 0 keeps the column's top.
  if (depth > 0) s += ",\"viewTop\":\"0.12\"";
  s += ",\"viewDivider0\":{\"viewTop\":\"2\",\"viewHeight\":\"1\",\"colorFill\":\"0XFF505056\"}";
  s += ",\"viewDivider1\":{\"viewTop\":\"40\",\"viewHeight\":\"1\",\"colorFill\":\"0XFF505056\"}";
  s += ",\"viewBasePicA\":{\"viewLeft\":\"4\",\"viewTop\":\"6\",\"viewWidth\":\"32\",\"viewHeight\":\"32\","
       "\"imageFile\":\"" +
       picture + "\"}";
  s += ",\"viewBasePicB\":{\"viewLeft\":\"-40\",\"viewTop\":\"6\",\"viewWidth\":\"32\",\"viewHeight\":\"32\","
       "\"imageFile\":\"" +
       picture + "\"}";
  // Places the labels two per row: i % 2 picks left 40 or 130, and i / 2 picks top 4, 13, 22 or
  // 31. For example, i = 5 gives left 130, top 22 and text "T<depth>-5:00".
  for (int i = 0; i < 7; ++i)
    s += ",\"viewText" + std::to_string(i) + "\":{\"viewLeft\":\"" + std::to_string(40 + (i % 2) * 90) +
         "\",\"viewTop\":\"" + std::to_string(4 + (i / 2) * 9) +
         "\",\"viewWidth\":\"80\",\"viewHeight\":\"16\",\"viewOpaQue\":\"0\",\"text\":\"T" + std::to_string(depth) +
         "-" + std::to_string(i) + ":00\"}";
  // Recursion stops at kDepth, so each column holds levels 0 to 5 of 12 views each, 72 in all.
  if (depth + 1 < kDepth) s += "," + Level(depth + 1, picture);
  s += "}";
  return s;
}

// The JSON describes 1 root plus 4 columns of (1 + 72) views, 293 views in all.
std::string Layout(const std::string& picture) {
  std::string s = "{\"viewBorderBaseRoot\":{\"viewWidth\":\"1600\",\"viewHeight\":\"900\",\"colorFill\":\"0XFF000000\"";
  for (int c = 0; c < kColumns; ++c) {
    s += ",\"viewBorderBaseCol" + std::to_string(c) + "\":{\"viewLeft\":\"" + std::to_string(c * 400) +
         "\",\"viewWidth\":\"400\",\"colorFill\":\"0XFF1E1E22\"," + Level(0, picture) + "}";
  }
  return s + "}}";
}

// The cairo side's copy of the tree: geometry and kind of every view.
struct Node {
  enum Kind { kPanel, kPlain, kDivider, kPicture, kLabel } kind = kPlain;
  int x = 0, y = 0, w = 0, h = 0;
  bool opaque = true;
  int radius = 0;
  double r = 0, g = 0, b = 0;
  std::string text;
  cairo_surface_t* surface = nullptr;
  std::vector<std::unique_ptr<Node>> children;
  ~Node() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Red comes from the low byte, green from the next and blue from the third; alpha is dropped. For
// example, 0x00FF8040 gives r = 0x40/255, g = 0x80/255, b = 1.0.
void Colour(uint32_t stored, Node* n) {
  n->r = (stored & 0xFF) / 255.0;
  n->g = ((stored >> 8) & 0xFF) / 255.0;
  n->b = ((stored >> 16) & 0xFF) / 255.0;
}

// Kind is chosen in order: panel, divider, label, then picture only if the view has an image file;
// anything else stays kPlain. Every visited view adds one to *count, and labels also have their
// overlay text switched off here.
std::unique_ptr<Node> Mirror(CViewBase* v, int* count) {
  std::unique_ptr<Node> n(new Node());
  ++*count;
  const qorRect& r = v->GetRect();
  n->x = r.left;
  n->y = r.top;
  n->w = r.right - r.left;
  n->h = r.bottom - r.top;
  n->opaque = v->IsOpaque();
  Colour(v->GetColorFill(), n.get());
  if (auto* border = dynamic_cast<CViewBorderBase*>(v)) {
    n->kind = Node::kPanel;
    n->radius = border->GetBorderRadius();
  } else if (dynamic_cast<CViewDivider*>(v)) {
    n->kind = Node::kDivider;
  } else if (auto* label = dynamic_cast<CViewText*>(v)) {
    n->kind = Node::kLabel;
    n->text = label->GetText() ? label->GetText() : "";
    label->SetOverlayText(false);
  } else if (v->GetImageFile()) {
    n->kind = Node::kPicture;
  }
  // A node with zero or negative width or height gets no surface, so DrawCairo skips it together
  // with its whole subtree.
  if (n->w > 0 && n->h > 0) n->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n->w, n->h);
  POSITION pos = v->Children().GetHeadPosition();
  while (pos) n->children.push_back(Mirror(v->Children().GetNext(pos), count));
  return n;
}

void RoundedPath(cairo_t* cr, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Node coordinates are relative to the parent surface. Children draw onto this node's surface
// after its own fill, and then the node blends OVER the parent at (x, y). The root has no parent,
// so it is neither backed with parent pixels nor blended.
void DrawCairo(Node* n, cairo_surface_t* parent, cairo_surface_t* picture) {
  if (!n->surface) return;
  cairo_t* cr = cairo_create(n->surface);
  // SOURCE with an offset of (-x, -y) replaces this surface with the parent's pixels under the
  // node's rectangle, so the later OVER fill blends on top of them.
  if (!n->opaque && parent) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, parent, -n->x, -n->y);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  switch (n->kind) {
    case Node::kPanel:
      cairo_set_source_rgb(cr, n->r, n->g, n->b);
      if (n->radius > 0)
        RoundedPath(cr, n->w, n->h, n->radius);
      else
        cairo_rectangle(cr, 0, 0, n->w, n->h);
      cairo_fill(cr);
      break;
    case Node::kLabel:
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_font_size(cr, 16);
      cairo_move_to(cr, 0, 14);
      cairo_show_text(cr, n->text.c_str());
      break;
    case Node::kPicture:
      // The fill first replaces the whole surface, then the picture is centred on it. A 32x32 node
      // with a 32x32 picture gives an offset of (0, 0).
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgb(cr, n->r, n->g, n->b);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_surface(cr, picture, (n->w - cairo_image_surface_get_width(picture)) / 2,
                               (n->h - cairo_image_surface_get_height(picture)) / 2);
      cairo_paint(cr);
      break;
    // Dividers and plain views fill the whole surface with SOURCE, which overwrites any parent
    // pixels copied under them.
    default:
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgb(cr, n->r, n->g, n->b);
      cairo_paint(cr);
      break;
  }
  cairo_destroy(cr);
  for (auto& child : n->children) DrawCairo(child.get(), n->surface, picture);
  if (parent) {
    cairo_t* pc = cairo_create(parent);
    cairo_set_source_surface(pc, n->surface, n->x, n->y);
    cairo_paint(pc);
    cairo_destroy(pc);
  }
}

}  // namespace

int main() {
  velmo_test::TempDir tmp;
  // Redirects the program directory and HOME into the temporary directory before OpenDraft runs.
  ModuleSetProgramDir((tmp.path() + "prog/").c_str());
  DirCreatePath((tmp.path() + "prog/").c_str());
  setenv("HOME", (tmp.path() + "home").c_str(), 1);
  const std::string picture = velmo_test::PngPicture(32, 32);

  CViewInst inst;
  if (inst.OpenDraft(nullptr, nullptr, 2) != 0) {
    fprintf(stderr, "the interface archive cannot be read\n");
    return 1;
  }
  CViewJson holder(&inst);
  holder.CreateAt(nullptr, 0, 0, 1600, 900);
  const std::string path = tmp.path() + "bench_layout.json";
  velmo_test::WriteFileText(path, Layout(picture));
  // The holder must end up with exactly one child, the root panel that both sides use.
  if (holder.LoadJsonFile(path.c_str(), 0) != 0 || holder.Children().GetCount() != 1) {
    fprintf(stderr, "the layout does not load\n");
    return 1;
  }
  CViewBase* root = holder.Children().GetHead();
  int views = 0;
  std::unique_ptr<Node> mirror = Mirror(root, &views);
  cairo_surface_t* pic = cairo_image_surface_create_from_png(picture.c_str());

  auto velmoFrames = [&] {
    for (int f = 0; f < kFrames; ++f) {
      // Relayout and SetDirty run every frame so that all views are laid out and drawn again each
      // time.
      root->Relayout();
      root->SetDirty(true);
      root->Draw(false);
    }
  };
  auto cairoFrames = [&] {
    for (int f = 0; f < kFrames; ++f) {
      DrawCairo(mirror.get(), nullptr, pic);
      // Flushes the root surface each frame so that cairo's pending drawing falls inside the timed
      // loop.
      cairo_surface_flush(mirror->surface);
    }
  };
  velmoFrames();  // warm the picture decodes and caches on both sides
  cairoFrames();
  Stats v = Measure(velmoFrames);
  Stats c = Measure(cairoFrames);
  printf("views in the tree: %d, %d frames per run, %d runs\n", views, kFrames, kRuns);
  printf("velmo view tree : %8.2f ms per frame (min %.2f, max %.2f)\n", v.median / kFrames, v.low / kFrames,
         v.high / kFrames);
  printf("cairo per view  : %8.2f ms per frame (min %.2f, max %.2f)\n", c.median / kFrames, c.low / kFrames,
         c.high / kFrames);
  // The range pairs velmo's fastest run with cairo's slowest, and the reverse, which bounds the
  // ratio across all runs.
  printf("ratio velmo/cairo: %.2f (range %.2f .. %.2f), target <= 1.5\n", v.median / c.median, v.low / c.high,
         v.high / c.low);
  cairo_surface_destroy(pic);
  ModuleSetProgramDir(nullptr);
  return 0;
}
