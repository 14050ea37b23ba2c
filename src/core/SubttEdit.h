// Sentence edits of a subtitle item as item property writes. The sentence
// list belongs to the engine item and is read by the engine thread while it
// renders and mixes speech, so the board hands every change of it to the
// engine thread as one of these writes (the bridge marshals them there).
#pragma once
#include <cstdint>

// set data = qorSentenceEdit: new Start and End of the listed sentences.
constexpr int32_t QOR_PARAM_SENTENCE_TIMES = 0x20108;
// set data = qorSentenceEdit: deletes the listed sentences.
constexpr int32_t QOR_PARAM_SENTENCE_DELETE = 0x20109;
// set data = qorSentenceEdit with one `times` entry: a new sentence "Text"
// from start to end, inserted before the sentence at index (which lends it
// its angle, opacity, position, scale) and the only one selected after.
constexpr int32_t QOR_PARAM_SENTENCE_INSERT = 0x2010A;
// set data = qorSentenceEdit: the listed sentences become the selected ones
// (count 0: none), the others are deselected.
constexpr int32_t QOR_PARAM_SENTENCE_SELECT = 0x2010B;
// set data = qorSentenceSpeech: the speech of one sentence.
constexpr int32_t QOR_PARAM_SENTENCE_SPEECH = 0x2010C;

struct qorSentenceTime {
  int32_t index = 0;  // position in the sentence list
  int64_t start = 0;  // ms within the item
  int64_t end = 0;
};

// `times` for QOR_PARAM_SENTENCE_TIMES, `indexes` for the delete; `count`
// entries either way.
struct qorSentenceEdit {
  int32_t count = 0;
  const qorSentenceTime* times = nullptr;
  const int32_t* indexes = nullptr;
};

struct qorSentenceSpeech {
  int32_t index = 0;           // position in the sentence list
  int32_t type = 0;            // "SpeechType"
  const char* file = nullptr;  // "SpeechFile" (null: kept as it is)
};
