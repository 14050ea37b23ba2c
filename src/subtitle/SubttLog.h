// Information lines of the subtitle renderer. Its classes name their lines
// by class and method ("TextRender::Init"), so the name is passed with each
// line instead of coming from LogName().
#pragma once
#include "core/BaseLog.h"

#define SUBTT_LOG(tag, fmt, ...) \
  LogWrite(3, "@@@QORLOG Info T%08X %s L%d " fmt "\r\n", LogThreadId(), tag, __LINE__, ##__VA_ARGS__)
