// Shared helpers of the view tree tests: layout nodes parsed from JSON text,
// a main-view double that records presented bitmaps and posted events
// (the main view comes with the editor window), pictures made with ffmpeg,
// and pixel reads.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/RellJson.h"
#include "support/Fixtures.h"
#include "view/ViewBase.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

namespace velmo_test {

// A parsed layout text; Node(key) finds an object anywhere below the root.
struct LayoutDoc {
  explicit LayoutDoc(const std::string& json) { ok = doc.Parse(json.c_str(), (int32_t)json.size()) == 0; }
  CJsonNode* Node(const char* key) { return doc.FindNode(key); }
  CRellJson doc;
  bool ok = false;
};

class MainViewDouble : public CViewMainLink {
 public:
  int32_t PostEvent(qorEventItem* e, bool) override {
    events.push_back(*e);
    return 0;
  }
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  int32_t PresentView(CViewBase* view, AVFrame* bitmap) override {
    presented.push_back(view);
    bitmaps.push_back(bitmap);
    return 0;
  }
  std::vector<qorEventItem> events;
  std::vector<CViewBase*> presented;
  std::vector<AVFrame*> bitmaps;
};

// A flat RGBA picture of one colour (0xRRGGBB) at the path.
inline std::string MakePicture(const std::string& path, int w, int h, const char* color = "red") {
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::vector<std::string> argv = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   std::string("color=c=") + color + ":s=" + size + ',' + "format=rgba",
                                   "-frames:v",
                                   "1",
                                   "-pix_fmt",
                                   "rgba",
                                   path};
  EXPECT_EQ(0, RunProgram(argv));
  return path;
}

inline uint32_t Pixel(AVFrame* f, int x, int y) {
  uint32_t v;
  memcpy(&v, f->data[0] + (size_t)y * f->linesize[0] + (size_t)x * 4, 4);
  return v;
}

// A parent of the given size at 0, 0 (no layout node, colours as stored).
inline CViewBase* MakeParent(CViewInst* inst, int w, int h, uint32_t fill = 0xFF000000) {
  CViewBase* p = new CViewBase(inst);
  p->CreateAt(nullptr, 0, 0, w, h);
  p->SetColorFill(fill);
  return p;
}

}  // namespace velmo_test
