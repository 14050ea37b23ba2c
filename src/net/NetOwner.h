// What the network services ask of the interface above them: the owner of
// the statistics sender and the text-to-speech client (the application view
// state) posts application events, tells whether a draft is being edited and
// names the data and draft folders; the zip unpacker of the interface
// unpacks downloaded packages. The view layer implements the owner and
// registers the unpacker; until it does, unpacking fails.
#pragma once
#include <cstdint>

class CNetOwner {
 public:
  virtual ~CNetOwner() {}
  // Hands an application event to the interface's queue (a negative delay
  // handles it at once on the calling thread).
  virtual int32_t NetPostEvent(int32_t code, int32_t value, int64_t param, void* data, int32_t delay) = 0;
  // True while a draft is being edited.
  virtual bool NetIsEditing() = 0;
  // The data folder and the open draft's folder, each ending with '/'.
  virtual const char* NetDataFolder() = 0;
  virtual const char* NetDraftFolder() = 0;
};

// Unpacks a zip file into a folder (ending with '/'); every entry stays
// inside it. 0 when every entry was unpacked.
typedef int32_t (*qorUnzipFn)(const char* zipPath, const char* folder);
// Registers the unpacker (null: none).
void NetSetUnzip(qorUnzipFn fn);
// Unpacks through the registered unpacker; 0x80100003 when none is registered.
int32_t NetUnzip(const char* zipPath, const char* folder);
