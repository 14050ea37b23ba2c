// Text entry views built on the label. CViewEditBase is an editable one-line
// value with a caret, a mouse selection, a blinking caret, keyboard editing
// and an optional unit suffix (the addition); in number mode typed keys
// insert digits, one point and a leading minus. CViewEditNum is the number
// edit of spinners. CViewEdit is a display field that shows a value with
// its addition and a caret column and takes the focus on a click, but
// inserts nothing.
//
// An edit is focused while it is the root view's capture view; a focused
// edit keeps itself redrawn through the delayed focus tick.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "view/ViewText.h"

class CViewEvent;

class CViewEditBase : public CViewText {
 public:
  // The delayed application event that keeps a focused edit redrawn.
  static constexpr int32_t kEventFocusTick = 0x50000014;
  // The report sent when editing finished (extra 1: Enter, 0: focus lost).
  static constexpr int32_t kNotifyEdited = 7;
  // A number entry holds at most this many characters.
  static constexpr size_t kMaxNumberChars = 5;

  explicit CViewEditBase(CViewInst* inst);
  ~CViewEditBase() override;

  int32_t SetTitle(const char* text) override;
  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  void Init() override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;

  virtual const char* GetText() { return value.c_str(); }
  virtual int32_t GetInt();
  virtual double GetDouble();
  // The shown text becomes the text plus the addition. 0x80100004 for null.
  int32_t SetText(const char* text) override;
  virtual int32_t DeleteChar(int32_t at, bool forward);
  virtual int32_t InsertChar(int32_t at, char c);
  virtual int32_t CaretToIndex(int32_t at);
  virtual int32_t PlaceCaret(int32_t x);
  virtual int32_t DrawSelection();
  virtual int32_t DrawCaret();

  bool IsFocused();
  bool IsNumberMode() const { return numberMode != 0; }
  void SetNumberMode(bool on) { numberMode = on ? 1 : 0; }
  int32_t GetCaret() const { return caret; }
  void SetCaret(int32_t at) { caret = at; }
  int32_t GetSelStart() const { return selStart; }
  int32_t GetSelEnd() const { return selEnd; }
  const std::vector<int32_t>& GetStops() const { return stops; }
  const char* GetAddition() const { return addition.empty() ? nullptr : addition.c_str(); }
  // Stops that belong to the value (without the one of the addition).
  int32_t ValueStops() const { return (int32_t)stops.size() - suffixStops; }

 protected:
  CViewEvent* RootEvent();
  // Removes the selected characters; the caret goes to the selection start.
  void RemoveSelection();

  int32_t numberMode = 0;
  std::string value;
  std::string addition;
  int32_t suffixStops = 0;
  std::vector<int32_t> stops;
  int32_t caret = -1;
  int32_t editPressX = -1, dragX = -1;
  int32_t selStart = -1, selEnd = -1;
  uint32_t caretColor = 0xFFDDDDDD;
  bool caretShown = false;
  int32_t blinkInterval = 400;
  int32_t lastToggle = 0;
  int32_t doubleClickTime = 200;
  int32_t lastRelease = 0;
  bool released = false;
};

class CViewEditNum : public CViewEditBase {
 public:
  explicit CViewEditNum(CViewInst* inst);
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t Draw(bool present) override;
};

class CViewEdit : public CViewText {
 public:
  explicit CViewEdit(CViewInst* inst);
  ~CViewEdit() override;

  int32_t DrawTitle() override;
  int32_t ReadProps(CJsonNode* node) override;
  void Init() override;
  int32_t Draw(bool present) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  virtual int32_t EndFocus();
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual const char* GetShownText() { return text; }
  // 0x80100001 for null.
  virtual int32_t SetValue(const char* text);
  virtual int32_t Blink();
  virtual int32_t ComposeText();

  const std::string& GetRawValue() const { return rawValue; }
  int32_t GetCaretColumn() const { return caretColumn; }
  bool IsFocused() const { return focused; }

 protected:
  std::string rawValue;
  std::string addition;
  int32_t caretColumn = 0;
  uint32_t caretColor = 0xFFDDDDDD;
  bool caretShown = false;
  int32_t blinkDelay = 500;
  bool focused = false;
};
