/*
 * Reads per-character transform animations from a style's JSON and answers which glyphs they
 * select and what each parameter is worth at a time. RandomList draws the indexes 0 to count-1 in
 * a seeded order, each once.
 */
#include "subtitle/CharAnimation.h"

#include <cstring>

#include "core/RellJson.h"

int32_t CharAnimation::AnchorByName(const char* name) {
  static const char* const kNames[] = {"charCenter", "charTop", "charBottom", "charLeft", "charRight"};
  if (!name) return 0;
  for (int32_t i = 0; i < 5; ++i)
    if (strcmp(name, kNames[i]) == 0) return i;
  return 0;
}

CharAnimation::CharAnimation(const CJsonNode* node) {
  if (!node) return;
  firstIndex = node->GetInt("firstIndex", false, 0);
  // The default period of 1 selects every glyph from firstIndex on.
  period = node->GetInt("period", false, 1);
  CJsonNode* effects = node->FindNode("effect");
  if (!effects) return;
  POSITION pos = effects->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* effect = effects->m_lstNode.GetNext(pos);
    const char* name = effect->GetValue("name");
    // Only effects named "transform" are read; the rest are passed over.
    if (name && strcmp(name, "transform") == 0) readTransform(effect);
  }
}

void CharAnimation::readTransform(const CJsonNode* effect) {
  const int32_t anchor = AnchorByName(effect->GetValue("anchorMode"));
  // Animations first: an animated definition wins over a constant one.
  if (CJsonNode* list = effect->FindNode("animation")) {
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      auto detail = std::make_shared<ParamDetail>();
      detail->anchorMode = anchor;
      detail->animation = new ParamAnimation(list->m_lstNode.GetNext(pos));
      // emplace keeps an existing entry, so the first definition of a name wins, within one list
      // as well.
      params.emplace(detail->animation->GetParamName(), detail);
    }
  }
  if (CJsonNode* values = effect->FindNode("param")) {
    POSITION pos = values->m_lstItem.GetHeadPosition();
    while (pos) {
      CJsonItem* item = values->m_lstItem.GetNext(pos);
      auto detail = std::make_shared<ParamDetail>();
      detail->anchorMode = anchor;
      detail->text = item->m_pValue ? item->m_pValue : "";
      const char* name = item->m_pName ? item->m_pName : "";
      // The number is read again by the item's name from the node; text keeps the raw string.
      detail->value = (float)values->GetDouble(name, false, 0);
      params.emplace(name, detail);
    }
  }
}

bool CharAnimation::Accepts(int index) const {
  if (period <= 0) return false;
  // Every period-th glyph from firstIndex on; for a first index below the
  // period this is "index mod period equals firstIndex".
  const int64_t from = (int64_t)index - firstIndex;
  // The 64-bit difference cannot overflow. With firstIndex 2 and period 3, glyphs 2, 5 and 8 are
  // taken and 0, 1 and 3 are not.
  return from >= 0 && from % period == 0;
}

int CharAnimation::GetAnchorMode(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? 0 : it->second->anchorMode;
}

float CharAnimation::GetValue(const std::string& name, int64_t time, float def, int64_t duration) const {
  auto it = params.find(name);
  if (it == params.end()) return def;
  if (it->second->animation) return (float)it->second->animation->GetValue(time, duration);
  return it->second->value;
}

void RandomList::Reset(int count, int newSeed) {
  remaining = count > 0 ? count : 0;
  seed = newSeed;
  // The same seed always yields the same order of draws.
  engine.seed((std::mt19937::result_type)(uint32_t)newSeed);
  indexes.clear();
  for (int i = 0; i < count; ++i) indexes.push_back(i);
}

int RandomList::Next() {
  if (remaining <= 0) return -1;
  const uint32_t n = (uint32_t)remaining;
  uint32_t k = 0;
  if (n > 1) {
    // Uniform in [0, n): draws from the top partial block are rejected.
    for (;;) {
      uint32_t r = (uint32_t)engine();
      // For n = 3 only the top value 4294967295 lies in the partial block and is drawn again. The
      // second test accepts every draw when n divides 2^32 evenly.
      if (r / n < 4294967295u / n || 4294967295u % n == n - 1) {
        k = r % n;
        break;
      }
    }
  }
  int32_t result = indexes[k];
  // The drawn index is swapped behind the part still to draw, so each index comes out once.
  // indexes keeps all count entries, which is what GetSize reports.
  std::swap(indexes[k], indexes[n - 1]);
  remaining = (int32_t)n - 1;
  return result;
}
