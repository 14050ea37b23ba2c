/*
 * Implements the text label. ReadProps takes the text, style switches and gravity from the layout
 * node. SetText replaces the text and marks the view dirty. DrawTitle copies those fields into the
 * label's style and draws through the instance's painter.
 */
#include "view/ViewText.h"

#include <cstdlib>
#include <cstring>

#include "core/RellJson.h"
#include "view/ViewInst.h"

CViewText::CViewText(CViewInst* view) : CViewJson(view) {
  CBaseObject::SetName("CViewText");
  style = qorTextStyle();
  style.size = 0;
  textSize = 12;
  textColor = 0xFFFEFFFF;
}

CViewText::~CViewText() { free(text); }

// Words are matched as prefixes and OR-ed into *out without clearing it, so the default
// kGravityLeft remains: "right" gives 1 | 4 = 5. Parsing stops at an unknown word or at any
// separator other than "|", so "center middle" adds only center.
void CViewText::ParseGravity(const char* value, int32_t* out) {
  static const struct {
    const char* word;
    int32_t flag;
  } kWords[] = {{"left", kGravityLeft},     {"right", kGravityRight},   {"top", kGravityTop},
                {"bottom", kGravityBottom}, {"center", kGravityCenter}, {"middle", kGravityMiddle},
                {"multi", kGravityMulti}};
  const char* p = value;
  while (p && *p) {
    const char* next = nullptr;
    for (const auto& w : kWords) {
      size_t n = strlen(w.word);
      if (strncmp(p, w.word, n) == 0) {
        *out |= w.flag;
        next = p + n;
        break;
      }
    }
    if (!next || *next != '|') return;
    p = next + 1;
  }
}

int32_t CViewText::ReadProps(CJsonNode* node) {
  int32_t r = CViewJson::ReadProps(node);
  if (r != 0) return r;
  if (!node) return 0;
  ReadString(&text, "text", node);
  const char* weight = node->GetValue("textWeight");
  textWeight = weight ? ParseInt(weight) : 400;
  textBold = ReadBool(node, "textBold", false);
  textItalic = ReadBool(node, "textItalic", false);
  textUnderline = ReadBool(node, "textUnderline", false);
  ParseGravity(node->GetValue("gravity"), &gravity);
  return 0;
}

// Equal text, or null replacing null, returns at once without marking the view dirty.
int32_t CViewText::SetText(const char* value) {
  if ((text == nullptr && value == nullptr) || (text && value && strcmp(text, value) == 0)) return 0;
  CopyText(&text, value);
  SetDirty(true);
  return 0;
}

// Overlay mode records the text's screen position in textOrigin and points bitmapInfo at it before
// drawing. Otherwise the text goes through the ASCII path with the style's carets.
int32_t CViewText::DrawTitle() {
  if (!text || !*text || !bitmap || !inst || !inst->painter) return 0;
  qorRect box = {paddingLeft, paddingTop, bitmap->width, bitmap->height};
  style.color = textColor;
  style.size = textSize;
  style.flags = gravity;
  style.weight = textBold ? 1000 : 400;
  style.italic = textItalic;
  style.underline = textUnderline;
  memcpy(style.font, fontName, sizeof(style.font));
  if (overlayText) {
    textOrigin.x = GetScreenLeft() + paddingLeft;
    textOrigin.y = GetContentTop(nullptr) + paddingTop;
    bitmapInfo.textOrigin = &textOrigin;
    return inst->painter->DrawText(bitmap, text, &box, &style, false, &textOrigin);
  }
  return inst->painter->DrawAsciiText(bitmap, text, &box, style.color, style.size, style.flags, style.carets);
}
