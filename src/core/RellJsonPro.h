// The draft index "qorMediaLocalDraft.json" (beside the draft folders) and the
// exported-movie index "local/movie/qorMediaLocalMovie.json" (below the
// material folder): a JSON document with the two operations that keep them.
// The start page, the draft panel and the exported-movie panel show them;
// the main window updates them when a draft is saved or closed and when an
// export has finished. Each writer is called on a fresh document and reads,
// changes and saves the whole file (temporary file renamed over it).
#pragma once
#include <cstdint>

#include "core/RellJson.h"
#include "core/Result.h"

// What the index writers read of the interface's application state. The
// view framework's application state provides it to the writers.
class CIndexViewState {
 public:
  virtual ~CIndexViewState() {}
  // Folder of the open draft, ending with '/'.
  virtual const char* GetDraftFolder() = 0;
  // Project file name of the open draft without ".qor".
  virtual const char* GetDraftName() = 0;
  // Movie duration in milliseconds, as last read from the engine.
  virtual int32_t GetMovieDuration() = 0;
  // Material folder, ending with '/'.
  virtual const char* GetDataFolder() = 0;
  // Replaces the state's own copy of the id of the last exported movie.
  virtual void SetLastMovieId(const char* id) = 0;
  // The engine bridge's save: with `immediate` set, has the engine write the
  // open project to `path` at once. 0 when it was written.
  virtual int32_t SaveProject(const char* path, bool immediate) = 0;
};

class CRellJsonPro : public CRellJson {
 public:
  // An empty document with the root "JSONROOT".
  CRellJsonPro();
  ~CRellJsonPro() override;

  // CRellJson::Parse; afterwards a root always exists.
  int32_t Parse(const char* text, int32_t length) override;

  // Updates the draft index beside `folder` (a draft folder ending with '/')
  // for the draft `name`: the header on a new index, "lastItem", a history
  // snapshot of the project in the draft's "hist/" folder when the project
  // changed (an identical older snapshot makes the new one go again), the
  // draft's row (duration and modify time, or a new row). 0; qor::kErrArg
  // for a null folder, name or state; qor::kErrFailed when the index cannot
  // be saved (the old file is then untouched). An index that does not parse
  // is kept aside as "<index>.bad" and a new one is started.
  virtual int32_t UpdateDraftIndex(const char* folder, const char* name, CIndexViewState* view);
  // Adds a row for an exported movie to the movie index, or refreshes the
  // row of the same file name (duration, modify time, status 0). A new row
  // gets a fresh id, which the state also keeps as its last exported movie.
  // 0; qor::kErrArg for a null state or a null or empty path; qor::kErrState
  // when the path has no '/' or '\'; qor::kErrFailed when the index cannot
  // be saved. An index that does not parse is kept aside as "<index>.bad"
  // and a new one is started.
  virtual int32_t AddExportedMovie(CIndexViewState* view, const char* moviePath);
};
