// Seeded random editing of a real engine through the bridge's command set:
// video, audio, picture and subtitle items on several tracks, the track
// media workers and the media-source pool running, and a frame composed
// after every edit. After each step the engine's tracks, items and times are
// checked against a small model of what the edit should have done; a
// watchdog ends a run that hangs. A failure names its seed and step.
//
// VELMO_STRESS_STEPS sets the steps per seed (default: a short run),
// VELMO_STRESS_SEED runs one given seed instead of the fixed ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnEditor.h"
#include "engine/ViewEngn.h"
#include "item/ItemBase.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

constexpr int32_t kTracks[] = {1, 2, 3, 4};
constexpr int32_t kDefaultSteps = 120;
// The project is saved and opened again every few hundred steps (in a
// short run twice per seed).
int32_t ReloadEvery(int32_t steps) { return std::min(250, std::max(50, steps / 2)); }
// Longest a single step may take before the watchdog ends the run.
constexpr int32_t kHangSeconds = 120;
// How long one frame may take to complete before the run fails.
constexpr int32_t kComposeSeconds = 60;

const std::string& VideoClip() {
  static const std::string p = velmo_test::MakeMedia(
      "stress_clip_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                             "sine=frequency=330:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "2", "-g",
                             "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

const std::string& AudioClip() {
  static const std::string p = velmo_test::MakeMedia(
      "stress_sine_2s.m4a",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2", "-c:a", "aac"});
  return p;
}

const std::string& Picture() {
  static const std::string p =
      velmo_test::MakeMedia("stress_picture.png", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=1", "-frames:v", "1"});
  return p;
}

int32_t EnvInt(const char* name, int32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::atoi(v);
}

// The interface as far as the bridge sees it: always editing, with a draft
// folder of its own.
class StressOwner : public CViewEngnOwner {
 public:
  explicit StressOwner(const std::string& folder) : draft(folder), snaps(folder + "reundo/") {
    DirCreatePath(snaps.c_str());
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    material = std::string(src ? src : ".") + "/res/";
  }
  bool IsEditing() override { return true; }
  const char* GetMaterialFolder() override { return material.c_str(); }
  void PostEvent(int32_t, int32_t, int32_t, const char*) override {}
  void BroadcastEvent(int32_t, int32_t) override {}
  void BroadcastItemParam(void*, int32_t, bool) override {}
  const char* GetDraftFolder() override { return draft.c_str(); }
  const char* GetDraftName() override { return "stress"; }
  const char* GetSnapshotFolder() override { return snaps.c_str(); }

  std::string draft, snaps, material;
};

// Aborts the process, naming the seed and step, when no step ends in time.
class Watchdog {
 public:
  Watchdog() : thread([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    cv.notify_all();
    thread.join();
  }
  void Beat(uint32_t s, int32_t st, const char* o) {
    std::lock_guard<std::mutex> lock(mu);
    seed = s;
    step = st;
    op = o;
    last = std::chrono::steady_clock::now();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stop) {
      cv.wait_for(lock, std::chrono::seconds(1));
      if (!stop && std::chrono::steady_clock::now() - last > std::chrono::seconds(kHangSeconds)) {
        std::fprintf(stderr, "stress: hang at seed %u step %d (%s)\n", seed, step, op);
        std::fflush(stderr);
        // Every thread's stack, when a debugger is at hand, shows the locks.
        const std::string dump =
            "gdb -p " + std::to_string(getpid()) + " -batch -ex 'thread apply all bt 25' >&2 2>/dev/null </dev/null";
        if (std::system(nullptr)) (void)std::system(dump.c_str());
        std::abort();
      }
    }
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  uint32_t seed = 0;
  int32_t step = 0;
  const char* op = "start";
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::thread thread;
};

// What the model knows of one item.
struct ModelItem {
  int32_t track;
  int32_t type;
};

// One item as the engine reports it, for comparing whole timelines.
struct Seen {
  int32_t track;
  int32_t type;
  int64_t start;
  int64_t end;
  bool operator<(const Seen& o) const {
    return std::tie(track, start, type, end) < std::tie(o.track, o.start, o.type, o.end);
  }
  bool operator==(const Seen& o) const {
    return track == o.track && type == o.type && start == o.start && end == o.end;
  }
};

std::string Describe(const std::vector<Seen>& list) {
  std::ostringstream out;
  for (const Seen& s : list) out << "[t" << s.track << " k" << s.type << " " << s.start << ".." << s.end << "] ";
  return out.str();
}

class StressRun {
 public:
  StressRun(uint32_t seed, Watchdog* dog, const std::string& folder)
      : seed(seed), rng(seed), dog(dog), owner(folder), bridge(&owner) {}

  // Runs `steps` edits; false (with a recorded failure) at the first fault.
  bool Run(int32_t steps) {
    if (bridge.CreateEngine() != qor::kOk || !bridge.HasEngine()) return Fail("no engine");
    bridge.SetInfo(12, 320, 240, nullptr);
    bridge.SetInfo(3, 25, 1000000, nullptr);
    reloadEvery = ReloadEvery(steps);
    // An undo record taken before any project file existed stands for the
    // empty timeline the engine starts with.
    saved.insert(Describe(Digest()));
    bool ok = true;
    for (step = 0; ok && step < steps; step++) {
      ok = Step();
      if (ok) ok = Check();
      if (ok) ok = Compose();
      if (ok && (step + 1) % 1000 == 0) std::fprintf(stderr, "stress: seed %u, %d steps done\n", seed, step + 1);
    }
    bridge.DestroyEngine();
    return ok;
  }

 private:
  bool Fail(const std::string& what) {
    ADD_FAILURE() << "stress failure, seed " << seed << " step " << step << " (" << op << "): " << what;
    return false;
  }

  int32_t Pick(int32_t n) { return n <= 0 ? 0 : (int32_t)(rng() % (uint32_t)n); }
  int32_t PickTrack() { return kTracks[Pick(4)]; }
  void* Track(int32_t id) { return bridge.GetTrack(id); }
  CEngnEditor* Engine() { return static_cast<CEngnEditor*>(bridge.GetApi()->handle); }

  int64_t Get64(void* item, int32_t id) {
    int64_t v = -1;
    bridge.GetParam(item, id, nullptr, &v, nullptr);
    return v;
  }
  int32_t Get32(void* item, int32_t id) {
    int32_t v = -1;
    bridge.GetParam(item, id, &v, nullptr, nullptr);
    return v;
  }
  // End of the last item of a track once the track's next arrangement has
  // pushed overlapping items apart (an edit such as a speed change may
  // leave an overlap that the next add or move resolves).
  int64_t TrackEnd(int32_t track) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (auto& [item, m] : model) {
      if (m.track != track) continue;
      const int64_t start = Get64(item, QOR_TIME_MOVIE_POS), stop = Get64(item, QOR_TIME_MOVIE_END);
      if (start >= 0 && stop >= start) spans.push_back({start, stop});
    }
    std::sort(spans.begin(), spans.end());
    int64_t end = 0;
    for (auto& [start, stop] : spans) {
      const int64_t shift = (end > 0 && start < end) ? end - start : 0;
      end = std::max(end, stop + shift);
    }
    return end;
  }
  // A free time after everything on the track.
  int64_t FreeTime(int32_t track) { return TrackEnd(track) + 40 * (1 + Pick(50)); }

  void* PickItem(bool (*want)(const ModelItem&) = nullptr) {
    std::vector<void*> all;
    for (auto& [item, m] : model)
      if (!want || want(m)) all.push_back(item);
    if (all.empty()) return nullptr;
    std::sort(all.begin(), all.end(),
              [this](void* a, void* b) { return Get32(a, QOR_PARAM_ITEM_ID) < Get32(b, QOR_PARAM_ITEM_ID); });
    return all[Pick((int32_t)all.size())];
  }

  // Every item the engine reports on the tracks, with its place and times.
  std::map<void*, Seen> Read() {
    std::map<void*, Seen> out;
    for (int32_t i = 0; i < bridge.GetTrackCount(); i++) {
      int32_t id = -1;
      void* t = bridge.GetTrackAt(i, &id);
      for (int32_t k = 0; k < bridge.GetItemCount(t); k++) {
        void* item = bridge.GetItemAt(t, k);
        if (!item) continue;
        out[item] = Seen{id, Get32(item, QOR_PARAM_ITEM_TYPE), Get64(item, QOR_TIME_MOVIE_POS),
                         Get64(item, QOR_TIME_MOVIE_END)};
      }
    }
    return out;
  }
  std::vector<Seen> Digest() {
    std::vector<Seen> list;
    for (auto& [item, s] : Read()) list.push_back(s);
    std::sort(list.begin(), list.end());
    return list;
  }
  // Takes the engine's items as the model (after a reload or an undo).
  void Adopt() {
    model.clear();
    looseTimes.clear();
    for (auto& [item, s] : Read()) {
      model[item] = ModelItem{s.track, s.type};
      if (s.type == 4 && s.start < 0) looseTimes.insert(item);
    }
  }

  bool Check() {
    std::map<void*, Seen> seen = Read();
    if (tolerateNew) {
      // A known fault of detaching may leave an item more than the model has.
      for (auto& [item, s] : seen)
        if (!model.count(item)) model[item] = ModelItem{s.track, s.type};
      tolerateNew = false;
    }
    if (seen.size() != model.size())
      return Fail("engine has " + std::to_string(seen.size()) + " items, model " + std::to_string(model.size()));
    std::set<int32_t> ids;
    for (auto& [item, m] : model) {
      auto it = seen.find(item);
      if (it == seen.end()) return Fail("an item of the model is missing");
      if (it->second.track != m.track)
        return Fail("item on track " + std::to_string(it->second.track) + ", model " + std::to_string(m.track));
      if (!looseTimes.count(item) && (it->second.start < 0 || it->second.end < it->second.start))
        return Fail("item times out of order: " + Describe({it->second}));
      const int32_t id = Get32(item, QOR_PARAM_ITEM_ID);
      if (!looseTimes.count(item) && !ids.insert(id).second)
        return Fail("two items share the id " + std::to_string(id));
    }
    for (auto& [item, t] : expectStart) {
      if (looseTimes.count(item)) continue;
      // A subtitle part without times on the track moves the arrangement
      // in ways the model cannot see (the same known fault).
      bool looseNeighbour = false;
      for (void* loose : looseTimes) looseNeighbour |= model.count(loose) && model[loose].track == model[item].track;
      if (looseNeighbour) continue;
      int64_t at = Get64(item, QOR_TIME_MOVIE_POS);
      if (at != t) {
        std::vector<Seen> track;
        for (auto& [other, o] : seen)
          if (o.track == model[item].track) track.push_back(o);
        std::sort(track.begin(), track.end());
        std::vector<Seen> was;
        for (auto& [other, o] : lastSeen)
          if (o.track == model[item].track) was.push_back(o);
        std::sort(was.begin(), was.end());
        return Fail("start " + std::to_string(at) + ", expected " + std::to_string(t) + "; track: " + Describe(track) +
                    "; before: " + Describe(was));
      }
    }
    expectStart.clear();
    lastSeen = seen;
    if (Engine()->GetTimeline()->GetGroups()->GetCount() != groups)
      return Fail("groups " + std::to_string(Engine()->GetTimeline()->GetGroups()->GetCount()) + ", model " +
                  std::to_string(groups));
    return true;
  }

  bool Compose() {
    int64_t end = 1;
    for (auto& [item, m] : model) end = std::max(end, Get64(item, QOR_TIME_MOVIE_END));
    qorRenderFrame f;
    f.time = Pick(3) == 0 ? lastTime : Pick((int32_t)end);
    f.width = f.width2 = width;
    f.height = f.height2 = height;
    f.prepMode = 3;
    lastTime = f.time;
    int32_t r = qor::kAgain;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kComposeSeconds);
    while (r == qor::kAgain && std::chrono::steady_clock::now() < until) {
      r = bridge.RenderFrame(&f);
      if (r == qor::kAgain) TimeSleepUs(2000);
    }
    if (r != qor::kOk)
      return Fail("composing at " + std::to_string(f.time) + " gave " + std::to_string(r) + "\n" + DescribeAt(f.time));
    return true;
  }

  // The items near `time` on every track and the tracks' workers, for the
  // report of a frame that never completes.
  std::string DescribeAt(int64_t time) {
    std::ostringstream out;
    for (CMovieTrack* t : Engine()->GetTimeline()->TrackSnapshot()) {
      out << "track " << t->GetNumber() << " worker " << (t->GetWorker() ? t->GetWorker()->Describe() : "none") << "\n";
      for (CItemBase* i : t->RenderSnapshot()) {
        if (i->GetMovieEnd() + 100 < time || i->GetMoviePos() > time + 100) continue;
        out << "  " << (void*)i << " type " << i->itemType << " " << i->GetMoviePos() << ".." << i->GetMovieEnd()
            << " media " << i->MediaPos << ".." << i->MediaEnd << " speed " << i->Speed << " upend " << i->Upend
            << " file " << (i->GetFileName() ? i->GetFileName() : "-") << "\n";
      }
    }
    return out.str();
  }

  bool Step() {
    if (step > 0 && step % reloadEvery == 0) return Reload();
    const int32_t roll = Pick(100);
    if (model.size() < 4 || roll < 16) return Add();
    if (roll < 26) return Delete();
    if (roll < 34) return MoveWithin();
    if (roll < 44) return MoveAcross();
    if (roll < 52) return Split();
    if (roll < 56) return Copy();
    if (roll < 62) return Paste();
    if (roll < 68) return Group();
    if (roll < 72) return Detach();
    if (roll < 78) return Speed();
    if (roll < 90) return UndoRedo();
    return MovieSize();
  }

  void Begin(const char* name) {
    op = name;
    dog->Beat(seed, step, name);
  }

  bool Add() {
    Begin("add");
    const int32_t track = PickTrack();
    const int64_t at = FreeTime(track);
    const int32_t kind = Pick(4);
    const char* path = kind == 0   ? VideoClip().c_str()
                       : kind == 1 ? AudioClip().c_str()
                       : kind == 2 ? Picture().c_str()
                                   : "subtt/default";
    const int32_t type = kind == 1 ? 2 : kind == 3 ? 4 : 1;
    void* item = bridge.AddItem(Track(track), path, type, at);
    if (!item) return Fail(std::string("adding ") + path);
    model[item] = ModelItem{track, Get32(item, QOR_PARAM_ITEM_TYPE)};
    expectStart[item] = at;
    return true;
  }

  bool Delete() {
    Begin("delete");
    void* item = PickItem();
    if (!item) return true;
    if (bridge.DeleteItem(item) != qor::kOk) return Fail("delete refused");
    model.erase(item);
    looseTimes.erase(item);
    return true;
  }

  bool MoveWithin() {
    Begin("move");
    void* item = PickItem();
    if (!item) return true;
    const int32_t track = model[item].track;
    const int64_t at = FreeTime(track);
    if (bridge.MoveItem(item, Track(track), at) != qor::kOk) return Fail("move refused");
    expectStart[item] = at;
    return true;
  }

  bool MoveAcross() {
    Begin("track change");
    void* item = PickItem();
    if (!item) return true;
    int32_t track = PickTrack();
    if (track == model[item].track) track = kTracks[(track % 4)];
    const int64_t at = FreeTime(track);
    if (bridge.SetParam(item, QOR_PARAM_TRACK, 0, at, Track(track), false) != qor::kOk)
      return Fail("track change refused");
    model[item].track = track;
    expectStart[item] = at;
    return true;
  }

  bool Split() {
    Begin("split");
    void* item = PickItem([](const ModelItem& m) { return m.type == 1 || m.type == 2 || m.type == 4; });
    if (!item) return true;
    const int64_t start = Get64(item, QOR_TIME_MOVIE_POS), end = Get64(item, QOR_TIME_MOVIE_END);
    if (end - start < 400) return true;
    const int64_t at = start + 200 + Pick((int32_t)(end - start - 400));
    void* part = nullptr;
    bridge.SplitItem(item, at, 0, &part);
    if (part) {
      model[part] = ModelItem{model[item].track, model[item].type};
      // A known fault being fixed elsewhere: a subtitle's copy loses its
      // sentences, so the second part of a split subtitle has no times.
      if (model[item].type == 4) looseTimes.insert(part);
    }
    return true;
  }

  bool Copy() {
    Begin("copy");
    CObjectList<CItemBase> list;
    for (int i = 0, n = 1 + Pick(2); i < n; i++)
      if (void* item = PickItem()) list.AddTail(static_cast<CItemBase*>(item));
    if (bridge.SetInfo(99, 0, 0, &list) != qor::kOk) return Fail("copy refused");
    copied = list.GetCount() > 0;
    return true;
  }

  bool Paste() {
    Begin("paste");
    if (!copied) return true;
    const int32_t track = PickTrack();
    const int64_t at = FreeTime(track);
    Track(track);  // a paste names the track by id: it must exist
    CItemBase* made = nullptr;
    int32_t r = bridge.SetInfo(100, track, at, &made);
    if (r != qor::kOk || !made) return Fail("paste gave " + std::to_string(r) + (made ? "" : " and no item"));
    model[made] = ModelItem{track, made->itemType};
    // The same known fault: a pasted subtitle copy has no sentences.
    if (made->itemType == 4)
      looseTimes.insert(made);
    else
      expectStart[made] = at;
    return true;
  }

  bool Group() {
    Begin("group");
    CMovieItemGroup* list = Engine()->GetTimeline()->GetGroups();
    if (groups > 0 && Pick(2) == 0) {
      // The newest group goes.
      const int32_t index = list->groups.GetTail()->groupIndex;
      if (bridge.SetInfo(CMovieItemGroup::kRemoveGroup, index, 0, nullptr) != qor::kOk) return Fail("ungroup refused");
      groups--;
      return true;
    }
    std::vector<CItemBase*> members;
    for (int i = 0; i < 2; i++)
      if (void* item = PickItem()) members.push_back(static_cast<CItemBase*>(item));
    if (members.empty()) return true;
    if (bridge.SetInfo(CMovieItemGroup::kMakeGroup, 0, 0, &members) != qor::kOk) return Fail("group refused");
    groups++;
    return true;
  }

  bool Detach() {
    Begin("detach");
    void* item = PickItem([](const ModelItem& m) { return m.type == 1; });
    if (!item) return true;
    // The whole detach (the sound onto a track) is still being finished
    // elsewhere: it may fail or leave a new item, both taken as they come.
    const int32_t track = PickTrack();
    const int64_t at = FreeTime(track);
    // The request record's first word is the target track; a made sound
    // item comes back in it.
    void* record[2] = {Track(track), nullptr};
    const bool withRecord = Pick(2) != 0;
    const int32_t r = bridge.SetParam(item, QOR_PARAM_AUDIO_DETACH, 1, at, withRecord ? record : nullptr, false);
    if (withRecord && r == qor::kOk && record[0] != Track(track)) {
      model[record[0]] = ModelItem{track, 2};
    } else {
      tolerateNew = true;
    }
    return true;
  }

  bool Speed() {
    Begin("speed");
    void* item = PickItem([](const ModelItem& m) { return m.type == 1 || m.type == 2; });
    if (!item) return true;
    static const double speeds[] = {0.5, 1.0, 1.5, 2.0};
    double s = speeds[Pick(4)];
    const int64_t start = Get64(item, QOR_TIME_MOVIE_POS);
    bridge.SetParam(item, QOR_PARAM_SPEED, 0, 0, &s, false);
    // The start stays; later items of the track may move on.
    expectStart[item] = start;
    return true;
  }

  bool MovieSize() {
    Begin("movie size");
    static const int32_t sizes[][2] = {{320, 240}, {240, 320}, {320, 180}, {160, 160}};
    const int32_t* s = sizes[Pick(4)];
    width = s[0];
    height = s[1];
    bridge.SetMovieSize(width, height);
    return true;
  }

  // Back in the editing state after an open.
  bool Resume() {
    bridge.SetInfo(0x50001, 0, 0, nullptr);
    if (bridge.SetInfo(41, 0, 0, nullptr) != qor::kOk) return Fail("resume refused");
    return true;
  }

  bool UndoRedo() {
    const int32_t what = Pick(3);
    if (what == 0 || (!bridge.CanUndo() && !bridge.CanRedo())) {
      Begin("save");
      if (bridge.SaveProject(nullptr, false) != qor::kOk) return Fail("save refused");
      bridge.RunPending();
      saved.insert(Describe(Digest()));
      return true;
    }
    const bool undo = what == 1 ? bridge.CanUndo() : !bridge.CanRedo();
    Begin(undo ? "undo" : "redo");
    const std::string before = Describe(Digest());
    if (undo)
      bridge.RequestUndo(0);
    else
      bridge.RequestRedo(0);
    if (!Resume()) return false;
    const std::string after = Describe(Digest());
    // The timeline is one that was saved, the empty one of a snapshot taken
    // before any project file existed, or unchanged.
    if (after != before && !saved.count(after)) return Fail("undo/redo gave an unsaved timeline: " + after);
    Adopt();
    groups = Engine()->GetTimeline()->GetGroups()->GetCount();
    copied = copied && bridge.GetInfo(99, nullptr, nullptr, nullptr) > 0;
    return true;
  }

  bool Reload() {
    Begin("reload");
    const std::vector<Seen> before = Digest();
    const std::string path = owner.draft + "reload.qor";
    if (bridge.SaveProject(path.c_str(), true) != qor::kOk) return Fail("save for reload refused");
    if (bridge.OpenProject(path.c_str()) != qor::kOk) return Fail("reopen refused");
    if (!Resume()) return false;
    const std::vector<Seen> after = Digest();
    if (!(before == after)) return Fail("reload changed the timeline:\n " + Describe(before) + "\n " + Describe(after));
    // The open starts a new history, but the draft's project file still
    // holds the last save, which the next save's undo record copies.
    Adopt();
    groups = Engine()->GetTimeline()->GetGroups()->GetCount();
    copied = copied && bridge.GetInfo(99, nullptr, nullptr, nullptr) > 0;
    return true;
  }

  uint32_t seed;
  std::mt19937 rng;
  Watchdog* dog;
  StressOwner owner;
  CViewEngn bridge;
  int32_t step = 0;
  int32_t reloadEvery = 250;
  const char* op = "start";
  std::map<void*, ModelItem> model;
  std::map<void*, int64_t> expectStart;
  std::map<void*, Seen> lastSeen;
  // Items whose times are not checked (see Split).
  std::set<void*> looseTimes;
  std::set<std::string> saved;
  int32_t groups = 0;
  bool copied = false;
  bool tolerateNew = false;
  int64_t lastTime = 0;
  int32_t width = 320;
  int32_t height = 240;
};

TEST(EngineStress, SeededEditsKeepTheEngineConsistent) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  const int32_t steps = EnvInt("VELMO_STRESS_STEPS", kDefaultSteps);
  std::vector<uint32_t> seeds{11, 12};
  if (const int32_t one = EnvInt("VELMO_STRESS_SEED", 0)) seeds = {(uint32_t)one};
  Watchdog dog;
  for (uint32_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    velmo_test::TempDir dir;
    StressRun run(seed, &dog, dir.path());
    const bool ok = run.Run(steps);
    std::fprintf(stderr, "stress: seed %u, %d steps: %s\n", seed, steps, ok ? "passed" : "FAILED");
    if (!ok) break;
  }
}

}  // namespace
