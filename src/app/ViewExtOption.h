// The preferences popup of the File menu: three switches, each bound to a
// setting of the view state kept in "VelmoSetting.json": the start page at
// launch (openStartV), hardware video decoding (hwVideoDec, engine option
// 22) and hardware video encoding (hwVideoEnc, engine option 23). The two
// hardware switches reach the engine at once; the settings file is written
// by the view state at its usual times.
#pragma once
#include <cstdint>

#include "app/ViewExtFuncBase.h"

class CViewExtOption : public CViewExtFuncBase {
 public:
  enum : int32_t {
    kIdClose = 0x10000023,
    kIdCancel = 0x10007022,
    kIdStartPage = 0x10000320,
    kIdHwDecode = 0x10000321,
    kIdHwEncode = 0x10000322,
    kOptionHwDecode = 22,
    kOptionHwEncode = 23,
  };
  static constexpr const char* kLayout = "res/json/qorView_Option.json";

  explicit CViewExtOption(CViewInst* inst);
  ~CViewExtOption() override;

  // The background, and the title strip when the dialog has a title (the
  // subtitle check list draws its background the same way).
  int32_t DrawBackground() override;
  // The base load; then each switch whose setting is off is unchecked.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;

  // The title strip of the tool dialogs: {0, 0, width, 30} in 0xff0c0d13
  // with the title centred, size 16.
  static void DrawTitleStrip(CViewBorderBase* dialog, CViewInst* inst, AVFrame* bitmap);
  // The plain redraw of the tool dialogs: overlay cleared over the dialog,
  // everything drawn without present, then presented when asked.
  static int32_t DrawToolDialog(CViewBorderBase* dialog, CViewInst* inst, bool present);
};
