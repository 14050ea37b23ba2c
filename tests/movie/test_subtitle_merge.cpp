// Subtitle items on the timeline: merging the selected subtitle items of a
// track into one (while another thread mixes the timeline's sound, which the
// merged items speak into), and an audio item making a subtitle item on
// another track from a speech recognition result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemSubtt.h"
#include "item/ItemVideoFunc.h"
#include "movie/MovieMng.h"
#include "MovieTestUtil.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

// ffmpeg input arguments for the speech: a 2 s sine tone of 440 Hz, resampled to 22050 Hz and one
// channel, made through MakeMedia.
std::string SpeechFile() {
  return velmo_test::MakeMedia(
      "merge_speech.f32le",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2", "-ar", "22050", "-ac", "1"});
}

class SubttTimeline : public movie_test::TextTimelineTest {
 protected:
  // Adds a type 4 item with the "subtt/default" style at `start`, then sets its text; a failed
  // cast only records a failed expectation and returns nullptr.
  CItemSubtt* AddText(CMovieTrack* t, int64_t start, const char* text) {
    auto* item = dynamic_cast<CItemSubtt*>(mng->AddItem(t, "subtt/default", 4, start));
    EXPECT_NE(item, nullptr);
    if (item) item->SetParam(QOR_PARAM_TEXT, 0, 0, (void*)text);
    return item;
  }
  // Collects the Text of every sentence in list order, so merge results can be compared as one
  // vector.
  std::vector<std::string> Texts(CItemSubtt* item) {
    std::vector<std::string> v;
    POSITION p = item->subTextList.GetHeadPosition();
    while (p) v.push_back(item->subTextList.GetNext(p)->Text);
    return v;
  }
};

}  // namespace

TEST_F(SubttTimeline, MergingTakesTheSelectedSubtitlesOfTheTrack) {
  const std::string speech = SpeechFile();
  CItemSubtt* first = AddText(track, 1000, "one");
  CItemSubtt* second = AddText(track, 4000, "two");
  CItemSubtt* third = AddText(track, 8000, "three");
  CItemSubtt* left = AddText(track, 12000, "left alone");
  CItemBase* sound = mng->AddItem(track, movie_test::SineM4a().c_str(), 2, 15000);
  ASSERT_TRUE(first && second && third && left);
  // The second item gets two sentences of its own, at 0..500 and 600..1500 on its axis, and its
  // end is set to match the last one.
  second->AddSubText("two-a", 0, 500);
  second->AddSubText("two-b", 600, 1500);
  second->MediaEnd = 1500;
  for (CItemSubtt* it : {first, second, third}) {
    it->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (void*)speech.c_str());
    it->SetParam(QOR_PARAM_SPEECH_TYPE, 1, 0, nullptr);
  }
  second->subTextList.GetHead()->SpeechType = 1;
  second->subTextList.GetHead()->SpeechFile = speech;
  second->SetSelected(true);
  third->SetSelected(true);
  if (sound) sound->SetSelected(true);  // not a subtitle: stays
  // Read before merging, because the merge takes `third` off the track.
  const int64_t thirdEnd = third->GetMovieEnd();

  // The timeline's sound is mixed on another thread all along; the merged
  // items speak at the blocks' times and are destroyed under it.
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread mixer([&] {
    std::vector<float> buf(2048);
    int k = 0;
    while (!stop) {
      qorMixBlock b = {};
      b.data = buf.data();
      // The size is in bytes: 2048 floats of 4 bytes each gives 8192.
      b.size = (int32_t)(buf.size() * 4);
      b.channels = 2;
      b.sampleRate = 48000;
      // Block times cycle over the three speaking items' starts (1000, 4000, 8000) and then
      // advance in 21 ms steps up to 39 * 21 = 819 ms, so every block lands inside a merged item,
      // e.g. k = 4 gives 4000 + 21.
      b.time = (k % 3 == 0 ? 1000 : k % 3 == 1 ? 4000 : 8000) + (k / 3 % 40) * 21;
      mng->ReadAudio(&b);
      ++k;
      ++blocks;
    }
  });
  while (blocks < 30) std::this_thread::yield();
  // Merging only starts after 30 mixed blocks, so the mixer is already running inside the merged
  // items.
  ASSERT_EQ(first->SetParam(QOR_PARAM_MERGE_SELECTED, 1, 0, nullptr), qor::kOk);
  // Another 30 blocks must mix after the merge, over the merged item and the removed ones.
  const int after = blocks + 30;
  while (blocks < after) std::this_thread::yield();
  stop = true;
  mixer.join();

  EXPECT_FALSE(track->HasItem(second));
  EXPECT_FALSE(track->HasItem(third));
  EXPECT_TRUE(track->HasItem(left));
  // The track keeps `first`, `left` and, if it loaded, the sound item.
  EXPECT_EQ(track->GetItemCount(), sound ? 3 : 2);
  EXPECT_EQ(Texts(first), (std::vector<std::string>{"one", "two-a", "two-b", "three"}));
  auto* s = first->subTextList.GetHead();
  EXPECT_EQ(s->Start, 0);
  EXPECT_EQ(s->End, 1999);
  POSITION p = first->subTextList.GetHeadPosition();
  first->subTextList.GetNext(p);
  qorSubttText* twoA = first->subTextList.GetNext(p);
  // `second` started at 4000 and `first` at 1000, so two-a's start of 0 becomes 4000 - 1000 + 0 =
  // 3000.
  EXPECT_EQ(twoA->Start, 3000) << "moved onto the merged item's axis";
  EXPECT_EQ(twoA->SpeechFile, speech) << "a sentence keeps its speech";
  // The end is measured from first's start of 1000, so the end of `third` on the movie axis, less
  // 1000.
  EXPECT_EQ(first->MediaEnd, thirdEnd - 1000) << "the last merged item sets the end";

  // Nothing more is selected: nothing to merge.
  EXPECT_EQ(first->SetParam(QOR_PARAM_MERGE_SELECTED, 1, 0, nullptr), qor::kErrFailed);
  // The failed merge leaves the four sentences untouched.
  EXPECT_EQ(first->subTextList.GetCount(), 4);
  // An item on no track has nothing to merge either.
  CItemSubtt loose(nullptr, &inst);
  EXPECT_EQ(loose.SetParam(QOR_PARAM_MERGE_SELECTED, 1, 0, nullptr), qor::kErrFailed);
}

TEST_F(SubttTimeline, AudioItemMakesASubtitleItemFromARecognitionResult) {
  CItemBase* audio = mng->AddItem(track, movie_test::SineM4a().c_str(), 2, 0);
  ASSERT_NE(audio, nullptr);
  auto* other = new CMovieTrack(&inst, 1);
  mng->AddTrack(other);
  // Two utterances in milliseconds; the second ends at 1830.9, which the checks below expect as a
  // MediaEnd of 1830.
  const std::string json = R"({"wendal_result":{"utterances":[)"
                           R"({"transcript":"hello","start_time":200,"end_time":900},)"
                           R"({"transcript":"world","start_time":1000,"end_time":1830.9}]}})";
  qorSubItemInfo req;
  req.kind = 4;
  req.path = "subtt/default";
  req.text = json.c_str();
  req.track = other;
  // The third argument becomes the new item's movie position (3000); the item is placed on
  // `req.track`, not on the audio item's track.
  ASSERT_EQ(audio->SetParam(QOR_PARAM_SPEECH_SUBTT, 0, 3000, &req), qor::kOk);
  auto* made = dynamic_cast<CItemSubtt*>(req.out);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(other->HasItem(made));
  EXPECT_EQ(made->track, other);
  EXPECT_EQ(made->itemType, 4);
  EXPECT_EQ(made->MoviePos, 3000);
  EXPECT_EQ(made->MediaEnd, 1830);
  EXPECT_EQ(Texts(made), (std::vector<std::string>{"hello", "world"}));
  EXPECT_NE(made->ownTextProp, nullptr) << "its renderer is prepared";
  // 3500 lies inside the new item, which runs from 3000 to 3000 + 1830.
  EXPECT_EQ(other->FindRenderItemAt(3500, false), made) << "the track draws it";

  // Every failing step leaves no item behind.
  CMovieTrack stray(&inst, 7);  // a track of no timeline
  struct Case {
    const char* what;
    const char* path;
    const char* text;
    void* track;
  } cases[] = {
      {"track of no timeline", "subtt/default", json.c_str(), &stray},
      {"no track", "subtt/default", json.c_str(), nullptr},
      {"unparsable result", "subtt/default", "{not json", other},
      {"no sentence array", "subtt/default", R"({"other":[]})", other},
      {"no result", "subtt/default", nullptr, other},
      {"missing style", "subtt/no-such-style", json.c_str(), other},
      {"no style", nullptr, json.c_str(), other},
  };
  for (const Case& c : cases) {
    qorSubItemInfo bad;
    bad.kind = 4;
    bad.path = c.path;
    bad.text = c.text;
    bad.track = c.track;
    // `out` is preset to a non-null value so the check below can prove that failure clears it.
    bad.out = audio;  // cleared on failure
    EXPECT_EQ(audio->SetParam(QOR_PARAM_SPEECH_SUBTT, 0, 5000, &bad), qor::kErrFailed) << c.what;
    EXPECT_EQ(bad.out, nullptr) << c.what;
    // `other` still holds only the item made above.
    EXPECT_EQ(other->GetItemCount(), 1) << c.what;
    EXPECT_EQ(stray.GetItemCount(), 0) << c.what;
  }
}

TEST_F(SubttTimeline, TimelineSoundCarriesTheSpeech) {
  const std::string speech = SpeechFile();
  CItemSubtt* item = AddText(track, 1000, "spoken");
  ASSERT_NE(item, nullptr);
  // With its start at 1000, the item covers movie times 1000 to 4000.
  item->MediaEnd = 3000;
  item->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (void*)speech.c_str());
  item->SetParam(QOR_PARAM_SPEECH_TYPE, 1, 0, nullptr);
  // Playback restarts at a time; blocks follow in 1024-sample steps.
  auto energyFrom = [&](int64_t start) {
    // Each probe restarts playback at `start` before reading, so earlier probes leave no state
    // behind.
    mng->ResetAudio(start);
    double energy = 0;
    std::vector<float> buf(2048);
    for (int k = 0; k < 8; ++k) {
      std::fill(buf.begin(), buf.end(), 0.0f);
      qorMixBlock b = {};
      b.data = buf.data();
      b.size = (int32_t)(buf.size() * 4);
      b.channels = 2;
      b.sampleRate = 48000;
      // Each block holds 1024 frames at 48000 Hz, so times advance about 21 ms; the integer
      // division gives k * 1024000 / 48000, e.g. 21 for k = 1 and 42 for k = 2.
      b.time = start + (int64_t)k * 1024 * 1000 / 48000;
      mng->ReadAudio(&b);
      for (float v : buf) energy += (double)v * v;
    }
    return energy;
  };
  struct Case {
    int64_t start;
    bool heard;
  } cases[] = {{1000, true}, {2500, true}, {500, false}, {4100, false}};
  // The sum of squared samples over eight blocks counts as heard above 1.0.
  for (const Case& c : cases) EXPECT_EQ(energyFrom(c.start) > 1.0, c.heard) << c.start;
  // A muted track leaves the speech out of the mix.
  track->SetFlag(CMovieTrack::kFlagMute, 1);
  // Exactly zero: with the track muted, nothing reaches the cleared buffers.
  EXPECT_EQ(energyFrom(1000), 0.0);
}
