/*
 * Previews and applies a speech voice for subtitle items. Picking a voice tile sends one preview
 * job for the current item's first line or name. The apply button queues one job per non-empty
 * line of each target item, or one per item that has no lines. The HTTP client reports each job to
 * OnSpeechStatus, which stores the decoded result and posts a delayed event. TakeResults then
 * writes the files into the items, plays a preview and sends the next queued job, so batch jobs
 * run one at a time. The results, the pending preview, the error flag and the `targets` map (keyed
 * by the serial in each task's index) are shared between the two sides under `lock`.
 */
#include "prop/ViewPropSubttSpeech.h"

#include <cstdio>
#include <cstring>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "engine/ViewEngn.h"
#include "media/AudioPlayer.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaPropLists.h"
#include "net/HttpIO.h"
#include "prop/PropContext.h"
#include "prop/ViewPropPanels.h"
#include "prop/ViewPropSubtt.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"
#include "view/ViewMsgBox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

using namespace qor;

namespace {

constexpr int32_t kNotCurrent = (int32_t)0x80100008;
constexpr int32_t kEventDelayed = 0x50000005;

// Decodes the first audio stream of a file and converts it to one channel
// of 32-bit float at `rate`. False when the file cannot be opened or holds
// no decodable audio.
bool DecodeMono(const char* path, int32_t rate, std::vector<float>* out) {
  AVFormatContext* fmt = nullptr;
  // When the open fails, nothing has been allocated yet, so returning at once leaks nothing.
  if (avformat_open_input(&fmt, path, nullptr, nullptr) < 0) return false;
  bool ok = false;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVCodec* codec = nullptr;
  int stream = -1;
  // If stream info cannot be read, stream stays -1, ok stays false and no packet is read, but the
  // cleanup at the end still runs.
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream >= 0 && codec && pkt && frame) {
    dec = avcodec_alloc_context3(codec);
    if (dec && avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0)
      ok = true;
  }
  // The resampler is built lazily from the first decoded frame's layout, sample format and rate,
  // and later frames reuse it. Room is the resampler's upper bound for this frame plus what it
  // already buffers. The vector grows by that much and is then cut back to the n samples actually
  // written. For example, 1024 samples at 44100 converted to 22050 give a room of about 512.
  auto convert = [&](AVFrame* f) {
    if (!swr) {
      if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, rate, &f->ch_layout, (AVSampleFormat)f->format,
                              f->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr) < 0)
        return false;
    }
    const int room = swr_get_out_samples(swr, f->nb_samples);
    if (room <= 0) return true;
    const size_t at = out->size();
    out->resize(at + (size_t)room);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + at);
    const int n = swr_convert(swr, &dst, room, (const uint8_t**)f->extended_data, f->nb_samples);
    out->resize(at + (size_t)(n > 0 ? n : 0));
    return n >= 0;
  };
  // Pulls every frame the decoder has ready. A failed conversion sets ok to false, which stops
  // this loop and the packet loop.
  auto drain = [&]() {
    while (ok && avcodec_receive_frame(dec, frame) == 0) {
      ok = convert(frame);
      av_frame_unref(frame);
    }
  };
  while (ok && av_read_frame(fmt, pkt) >= 0) {
    // Packets of other streams are dropped, and a packet the decoder rejects is skipped rather
    // than ending the decode.
    if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0) drain();
    av_packet_unref(pkt);
  }
  if (ok) {
    // A null packet puts the decoder into draining mode so its last buffered frames come out.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  if (ok && swr) {
    // What the resampler still holds.
    const int room = swr_get_out_samples(swr, 0);
    if (room > 0) {
      const size_t at = out->size();
      out->resize(at + (size_t)room);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + at);
      // Null input with zero samples flushes the samples delayed inside the resampler.
      const int n = swr_convert(swr, &dst, room, nullptr, 0);
      out->resize(at + (size_t)(n > 0 ? n : 0));
    }
  }
  // If no frame was ever decoded, swr was never created, so the result is false even when every
  // call succeeded.
  ok = ok && swr && !out->empty();
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return ok;
}

// The jobs of the line list are marked so that a result finds its line.
int32_t gLineMark = 0;

}  // namespace

CViewPropSubttSpeech::CViewPropSubttSpeech(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropSubttSpeech");
}

CViewPropSubttSpeech::~CViewPropSubttSpeech() {
  // The client's worker stops before the page it reports to goes.
  client.reset();
  player.reset();
  queue.clear();
}

// Only the first node whose name matches creates the voice list; a later match returns 0 and
// creates nothing. The list source is set after Create.
int32_t CViewPropSubttSpeech::CreateChild(CJsonNode* node) {
  // The voice grid is the media library's voice list.
  if (node && node->m_pName && strstr(node->m_pName, "viewPropSpeechList")) {
    if (voiceList) return 0;
    voiceList = new CViewMediaSpeech(inst, this);
    const int32_t r = voiceList->Create(this, node);
    voiceList->SetListSource("res/json/qorView_PropSpeech.json", 0);
    return r;
  }
  return CViewPropTabViewBase::CreateChild(node);
}

int32_t CViewPropSubttSpeech::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  Restack();
  return r;
}

int32_t CViewPropSubttSpeech::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  // A mouse event inside the visible voice list goes to the list, and the page is marked dirty and
  // redrawn. All other events go to the base class.
  if (voiceList && voiceList->IsShow() && voiceList->HitTest(x, y)) {
    const int32_t r = voiceList->OnMouseEvent(code, x, y, flags, extra);
    Changed();
    return r;
  }
  return CViewPropTabViewBase::DispatchMouse(code, x, y, flags, extra);
}

int32_t CViewPropSubttSpeech::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  // Any wheel event that hits the page scrolls the voice list, even outside the list's own bounds.
  if (!voiceList) return 0;
  voiceList->SetDirty(true);
  const int32_t r = voiceList->OnMouseWheel(x, y, flags, extra);
  Changed();
  return r;
}

// Copies the tile's voice settings. A null tile gives a default-constructed voice.
qorSpeechVoice CViewPropSubttSpeech::VoiceOf(const CViewMediaItem* tile) {
  qorSpeechVoice v;
  if (!tile) return v;
  v.name = tile->voiceName;
  v.type = tile->voiceType;
  v.format = tile->voiceFormat;
  v.genVolume = tile->genVolume;
  v.preVolume = tile->preVolume;
  v.pitchRate = tile->pitchRate;
  v.voiceRate = tile->voiceRate;
  return v;
}

int32_t CViewPropSubttSpeech::OnMediaItemPicked(CViewMediaItem* tile) {
  if (!tile) return 0;
  return PickVoice(VoiceOf(tile));
}

int32_t CViewPropSubttSpeech::OnChildEvent(CViewBase* sender, int32_t code) {
  // applyMode is set before ApplyVoice so that the batch results take the apply branch in
  // OnSpeechStatus. ApplyVoice clears it again when the voice has type 0.
  if (code == kMouseLUp && sender && sender->GetViewID() == kApplyId) {
    applyMode = true;
    ApplyVoice();
  }
  return 0;
}

void CViewPropSubttSpeech::Changed() {
  SetDirty(true);
  RequestRedraw(this);
}

void CViewPropSubttSpeech::RedrawBoard() {
  // Forces the board pane to repaint at once rather than waiting for a later pass.
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->boardPane) {
    root->boardPane->SetDirty(true);
    root->boardPane->Draw(true);
  }
}

// The client is created once and kept. It needs the URL reader's context, and callers fail or drop
// their queue when none exists.
bool CViewPropSubttSpeech::EnsureClient() {
  if (client) return true;
  if (!inst) return false;
  CBaseInst* context = inst->urlReader ? inst->urlReader->GetContext() : nullptr;
  if (!context) return false;
  context->engineState = 2;
  client.reset(new CHttpSubttSpeechSender(inst, context, this));
  return true;
}

std::string CViewPropSubttSpeech::SpeechFileName(int32_t itemId, int32_t index) const {
  char name[1280];
  const char* folder = inst ? inst->dataFolder : "";
  if (index >= 0)
    snprintf(name, sizeof(name), "%sqorSpeech_%d_%d.spc", folder, itemId, index);
  else
    snprintf(name, sizeof(name), "%sqorSpeech_%d.spc", folder, itemId);
  return name;
}

std::vector<void*> CViewPropSubttSpeech::TargetItems(bool apply) {
  std::vector<void*> out;
  if (!inst) return out;
  // When applying with two or more items selected, each selected item of prop type 4 is a target.
  // Otherwise only the current item is, if it has that type. A preview always uses the current
  // item.
  if (apply && inst->GetSelectedCount() >= 2 && inst->boardLink) {
    POSITION pos = inst->selection.GetHeadPosition();
    while (pos) {
      void* item = inst->boardLink->EngineItemOf(inst->selection.GetNext(pos));
      if (item && PropItemType(inst, item) == 4) out.push_back(item);
    }
    return out;
  }
  if (inst->currentItem && PropItemType(inst, inst->currentItem) == 4) out.push_back(inst->currentItem);
  return out;
}

// ---- Preview -----------------------------------------------------------------------------------

int32_t CViewPropSubttSpeech::PickVoice(const qorSpeechVoice& picked) {
  // The voice is stored even when its type is 0, so a later apply uses it; type 0 sends no
  // preview.
  voice = picked;
  if (voice.type == 0) return 0;
  // Clearing applyMode routes this job's done status to the preview branch.
  applyMode = false;
  if (!EnsureClient()) return kErrState;
  std::vector<void*> items = TargetItems(false);
  if (items.empty()) return kNotCurrent;
  CViewEngn* bridge = PropBridge(inst);
  // The spoken text is the first line, else the item's name, else the about text.
  std::vector<CViewPropSubttFormatSubtxt::Line> lines = CViewPropSubttFormatSubtxt::ReadLines(inst, items[0], nullptr);
  std::string text;
  if (!lines.empty()) {
    text = lines[0].text;
  } else {
    const char* name = nullptr;
    if (bridge) bridge->GetParam(items[0], QOR_PARAM_ITEM_NAME, nullptr, nullptr, &name);
    text = name ? name : "";
  }
  if (text.empty()) text = inst->GetText("qorAbout", "qorAbout");
  previewTask.SetText(text.c_str());
  previewTask.SetVoice(voice.name.c_str());
  previewTask.engineKind = voice.type;
  previewTask.format = voice.format;
  previewTask.volume = voice.genVolume;
  previewTask.voiceValue = voice.preVolume;
  previewTask.pitchRate = voice.pitchRate;
  previewTask.speechRate = voice.voiceRate;
  // Index -1 never matches a serial in targets, because serials start at 1.
  previewTask.index = -1;
  previewTask.page = this;
  previewTask.item = items[0];
  previewTask.textPtr = nullptr;
  return client->AddTask(&previewTask);
}

// ---- Apply -------------------------------------------------------------------------------------

int32_t CViewPropSubttSpeech::ApplyVoice() {
  // Starting a batch drops any unsent jobs of an earlier batch.
  taskCount = startedCount = 0;
  queue.clear();
  std::vector<void*> items = TargetItems(true);
  CViewEngn* bridge = PropBridge(inst);
  // Type 0 sends no jobs. Each line's sentence speech is reset to type 0 if the item has lines;
  // otherwise the item's speech type and file are cleared.
  if (voice.type == 0) {
    // No voice: the speech goes from the lines (their files stay) or from
    // the item (its generated file is removed by the item).
    for (void* item : items) {
      bool hasList = false;
      std::vector<CViewPropSubttFormatSubtxt::Line> lines = CViewPropSubttFormatSubtxt::ReadLines(inst, item, &hasList);
      // Without the engine bridge nothing can be written, so the loop stops.
      if (!bridge) break;
      if (!lines.empty()) {
        for (int32_t k = 0; k < (int32_t)lines.size(); ++k) {
          qorSentenceSpeech s;
          s.index = k;
          s.type = 0;
          bridge->SetParam(item, QOR_PARAM_SENTENCE_SPEECH, 0, 0, &s, false);
        }
      } else {
        bridge->SetParamSelected(item, QOR_PARAM_SPEECH_TYPE, 0, 0, nullptr, true);
        bridge->SetParamSelected(item, QOR_PARAM_SPEECH_FILE, 0, 0, nullptr, true);
      }
    }
    applyMode = false;
    RedrawBoard();
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // Clearing the targets makes late results from an earlier batch unknown, so OnSpeechStatus
    // drops them.
    targets.clear();
  }
  auto add = [&](void* item, int32_t itemId, int32_t index, const std::string& text) {
    std::unique_ptr<CSpeechTask> t(new CSpeechTask());
    t->SetText(text.c_str());
    t->SetVoice(voice.name.c_str());
    t->engineKind = voice.type;
    t->format = voice.format;
    t->volume = voice.genVolume;
    t->voiceValue = voice.preVolume;
    t->pitchRate = voice.pitchRate;
    t->speechRate = voice.voiceRate;
    t->page = this;
    t->item = item;
    // Line jobs carry the address of gLineMark, while item-level jobs carry null.
    t->textPtr = index >= 0 ? &gLineMark : nullptr;
    Target target;
    target.item = item;
    target.itemId = itemId;
    target.index = index;
    target.type = voice.type;
    std::lock_guard<std::mutex> guard(lock);
    // The job carries its serial; the result finds its target by it.
    t->index = ++serial;
    targets[t->index] = target;
    queue.push_back(std::move(t));
  };
  for (void* item : items) {
    int32_t itemId = 0;
    if (bridge) bridge->GetParam(item, QOR_PARAM_ITEM_ID, &itemId, nullptr, nullptr);
    std::vector<CViewPropSubttFormatSubtxt::Line> lines = CViewPropSubttFormatSubtxt::ReadLines(inst, item, nullptr);
    // An item without lines gets one item-level job that speaks its name, with index -1.
    if (lines.empty()) {
      const char* name = nullptr;
      if (bridge) bridge->GetParam(item, QOR_PARAM_ITEM_NAME, nullptr, nullptr, &name);
      add(item, itemId, -1, name ? name : "");
      continue;
    }
    // A line is known by its place in the whole list, empty lines counted,
    // both here and when its result comes back; an empty line has nothing
    // to speak and makes no job.
    for (int32_t k = 0; k < (int32_t)lines.size(); ++k)
      if (!lines[k].text.empty()) add(item, itemId, k, lines[k].text);
  }
  // The job count fixes the denominator of the progress percentage.
  taskCount = (int32_t)queue.size();
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) {
    root->ShowMessage("qorSpeechStatus", "qorMsgInfo", CViewMsgBox::kModeProgress, this);
    progressShown = true;
  }
  // Without a client, the queue is emptied so that RunNextTask ends the batch at once and closes
  // the progress at 100.
  if (!EnsureClient()) {
    queue.clear();
  }
  return RunNextTask();
}

int32_t CViewPropSubttSpeech::RunNextTask() {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  CViewMsgBox* box = root ? dynamic_cast<CViewMsgBox*>(root->messageBox) : nullptr;
  if (!queue.empty() && client) {
    startedCount++;
    // Progress counts jobs sent, not jobs finished. With 3 jobs, the bar shows 33, 66 and 100 as
    // each job is sent.
    if (box && progressShown && taskCount > 0) box->SetProgress(startedCount * 100 / taskCount);
    std::unique_ptr<CSpeechTask> next = std::move(queue.front());
    queue.erase(queue.begin());
    client->AddTask(next.get());
    return 0;
  }
  // The batch ends once the queue is empty or there is no client: apply mode ends, the progress is
  // set to 100 and the board is repainted.
  queue.clear();
  applyMode = false;
  if (box && progressShown && box->IsShow()) box->SetProgress(100);
  progressShown = false;
  RedrawBoard();
  return 0;
}

// ---- Results -----------------------------------------------------------------------------------

int32_t CViewPropSubttSpeech::StoreResult(const char* path, const char* target) {
  if (!path || !*path || !target || !*target) return kErrArg;
  // An empty or missing download fails before any decoding is tried.
  if (FileGetSizeAppRel(path) <= 0) return kErrFailed;
  std::vector<float> samples;
  // The stored file holds raw mono float samples at kSampleRate, with no header.
  if (!DecodeMono(path, kSampleRate, &samples)) return kErrFailed;
  // Saved whole through a temporary file: the item never plays half a file.
  if (FileSaveWhole(target, samples.data(), (int64_t)(samples.size() * sizeof(float))) != 0) return kErrFailed;
  return 0;
}

void CViewPropSubttSpeech::OnSpeechStatus(CSpeechTask* task, int32_t status, const char* path) {
  QLOG_INFO("The speech status: %d", status);
  if (!task) return;
  if (status == CHttpSubttSpeechSender::kDone && applyMode) {
    Target target;
    bool known = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto it = targets.find(task->index);
      if (it != targets.end()) {
        target = it->second;
        targets.erase(it);
        known = true;
      }
    }
    // A preview that was still running when the batch started is no part
    // of it.
    if (!known) return;
    Result result;
    result.target = target;
    // The target's item id and line index fix where the stored file goes.
    const std::string file = SpeechFileName(target.itemId, target.index);
    if (StoreResult(path, file.c_str()) == 0) result.file = file;
    {
      // A result that could not be stored still lets the batch go on.
      std::lock_guard<std::mutex> guard(lock);
      results.push_back(result);
    }
  } else if (status == CHttpSubttSpeechSender::kDone) {
    // The client's next job overwrites its download: the preview plays a copy.
    const std::string copy = std::string(inst ? inst->dataFolder : "") + "qorSpeechPreview.dat";
    if (!path || FileCopy(path, copy.c_str()) != 0) return;
    std::lock_guard<std::mutex> guard(lock);
    pendingPreview = copy;
  } else if (status == CHttpSubttSpeechSender::kCheckFailed && client && client->GetRetryCount() > 5) {
    std::lock_guard<std::mutex> guard(lock);
    checkError = true;
  } else {
    return;
  }
  // Reached for stored or failed batch results, preview copies and check errors. The event makes
  // TakeResults apply them on the event path.
  if (inst) inst->PostEvent(kEventDelayed, kResultsReady, 0, this, 0);
}

int32_t CViewPropSubttSpeech::OnDelayedEvent(int32_t value, int64_t param, void* data) {
  // Other delayed values go to the base class.
  if (value != kResultsReady) return CViewPropTabViewBase::OnDelayedEvent(value, param, data);
  return TakeResults();
}

void CViewPropSubttSpeech::ShowCheckError() {
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr)
    root->ShowMessage("qorMsgInfo", "qorSpeechCheckError", 1, this);
}

int32_t CViewPropSubttSpeech::TakeResults() {
  std::vector<Result> done;
  std::string preview;
  bool error = false;
  {
    // Everything is taken out under the lock, so the lock is not held while items are written or
    // audio plays.
    std::lock_guard<std::mutex> guard(lock);
    done.swap(results);
    preview.swap(pendingPreview);
    error = checkError;
    checkError = false;
  }
  CViewEngn* bridge = PropBridge(inst);
  for (const Result& r : done) {
    if (!bridge || r.file.empty() || !r.target.item) continue;
    bool applied = false;
    // A line result is tried as sentence speech first. Any result other than kOk falls back to the
    // item-level speech below.
    if (r.target.index >= 0) {
      qorSentenceSpeech s;
      s.index = r.target.index;
      s.type = r.target.type;
      s.file = r.file.c_str();
      applied = bridge->SetParam(r.target.item, QOR_PARAM_SENTENCE_SPEECH, 0, 0, &s, false) == kOk;
    }
    if (!applied) {
      // No such line (any more): the file becomes the item's speech.
      bridge->SetParamSelected(r.target.item, QOR_PARAM_SPEECH_TYPE, r.target.type, 0, nullptr, true);
      bridge->SetParamSelected(r.target.item, QOR_PARAM_SPEECH_FILE, 0, 0, (void*)r.file.c_str(), true);
    }
  }
  if (!preview.empty()) {
    // The player is created on the first preview and closed before each new file is opened.
    if (!player) player.reset(new CAudioPlayer(nullptr));
    player->Close();
    if (player->Open(preview.c_str()) == 0) player->Play();
  }
  if (error) ShowCheckError();
  // The next batch job is sent only after at least one batch result has been taken. A preview
  // alone leaves done empty and does not advance the queue.
  if (!done.empty()) {
    RedrawBoard();
    if (applyMode) RunNextTask();
  }
  return 0;
}
