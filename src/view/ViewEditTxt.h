// The free-text editor: typed Unicode characters, the caret at the nearest
// glyph boundary, selection by dragging or a double click, a right-click
// menu with copy, paste and delete, and in multi-line mode a list of lines
// with Enter, Backspace, Delete, Up and Down working across them. Indices
// count characters; -1 stands for the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "view/ViewEdit.h"

class CViewMenu;

class CViewEditTxt : public CViewEditBase {
 public:
  static constexpr int32_t kCmdCopy = 0x10003500;
  static constexpr int32_t kCmdPaste = 0x10003502;
  static constexpr int32_t kCmdDelete = 0x10003503;
  // Bytes read from the clipboard (UTF-16) and largest pasted UTF-8 text.
  static constexpr int32_t kPasteBytes = 1024;

  explicit CViewEditTxt(CViewInst* inst);
  ~CViewEditTxt() override;

  int32_t SetTitleEx(const char* text) override { return InsertText(text); }
  virtual int32_t InsertText(const char* text);
  int32_t DrawTitle() override;
  int32_t Draw(bool present) override;
  int32_t RequestRedraw(CViewBase* view) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnKey(int32_t key, int32_t action, int32_t mods) override;
  int32_t OnChar(uint32_t code) override;
  const char* GetText() override;
  int32_t SetText(const char* text) override;
  int32_t DeleteChar(int32_t at, bool forward) override;
  int32_t InsertChar(int32_t at, char c) override;
  int32_t CaretToIndex(int32_t at) override;
  int32_t PlaceCaret(int32_t x) override;
  int32_t DrawSelection() override;

  virtual int32_t Copy();
  virtual int32_t Clear();
  virtual int32_t Paste();
  virtual int32_t DeleteSelection();
  virtual int32_t ResetCaret();
  virtual int32_t BuildCharTable();
  virtual int32_t SplitLines(const char* text);

  void SetMultiLine(bool on) { multiLine = on; }
  bool IsMultiLine() const { return multiLine; }
  const std::vector<std::string>& GetLines() const { return lines; }
  int32_t GetCurrentLine() const { return currentLine; }
  const std::vector<int32_t>& GetCharTable() const { return charTable; }
  const std::string& GetValue() const { return value; }
  CViewMenu* GetMenu() const { return menu; }
  void SetOutline(bool on) { outline = on; }
  void SetDrawAlign(int32_t align) { drawAlign = align; }

 protected:
  int32_t CharCount() const { return (int32_t)charTable.size(); }
  // Makes line i current: value = the line, caret 0.
  void SwitchLine(int32_t i);
  // Writes the value back into the current line.
  void StoreLine();
  void CloseMenu();

  std::vector<int32_t> charTable;
  std::vector<std::string> lines;
  int32_t currentLine = 0;
  bool multiLine = false;
  std::string joined;
  CViewMenu* menu = nullptr;
  int32_t drawAlign = kGravityLeft;
  bool outline = false;
};
