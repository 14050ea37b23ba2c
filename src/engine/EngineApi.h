// The exported entry of the edit engine: qorCreateEngine fills a caller's
// qorEngineApi table with an engine handle and thirty operations;
// qorDestroyEngine destroys the engine. Every operation checks its handle
// against the process-wide list of live engines first.
#pragma once
#include <cstdint>

#include "core/QorRecords.h"

#define QOR_ENGINE_API extern "C" __attribute__((visibility("default")))

QOR_ENGINE_API int32_t qorCreateEngine(qorEngineApi* table, void* reserved);
QOR_ENGINE_API int32_t qorDestroyEngine(qorEngineApi* table);

class CEngnEditor;
class CItemBase;
class CMovieTrack;

// 0 when the handle is a live engine, else 0x80100008.
int32_t IsLiveEngine(void* handle);
// The live engine that holds the item, or null.
CEngnEditor* FindEngineOfItem(CItemBase* item);
// 0 when some live engine holds the track, else 0x80100008.
int32_t IsLiveTrack(CMovieTrack* track);
