// The transition item (type code 7): a transition between two adjacent video
// clips of one track. The track links it to its outgoing clip (previous
// neighbour) and incoming clip (next neighbour). Its material is a
// transition package folder whose "config.json" gives the title and the
// mode; the track's transition module draws the blend.
//
// Two modes: in overlap mode the incoming clip is pulled back under the end
// of the outgoing one and both are drawn every frame; in cut mode the clips
// stay butted and the transition is centred on the cut, drawing the
// outgoing clip in its first half and the incoming clip in its second.
//
// Each frame the neighbours draw themselves into two off-screen textures,
// which go to the module with the elapsed time and the length. Drawing and
// reloading run on the engine thread under the item lock.
#pragma once
#include <cstdint>

#include "item/ItemOpgl.h"

class CItemSwitch : public CItemOpgl {
 public:
  CItemSwitch(CMovieTrack* track, CBaseInst* inst);
  ~CItemSwitch() override;

  // The property store's copy (not the speed kind), then the source's
  // transition parameters.
  int32_t CopyFrom(CItemProp* src) override;
  // Places the transition from its neighbours (the time is used only
  // without both of them) and moves the incoming clip to match.
  int32_t SetMoviePos(int64_t t) override;
  // Sets the length (in-point 0) within the room the neighbours leave:
  // 0, or 0x80100008 without both neighbours.
  int32_t SetMediaEnd(int64_t length) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  // Binds the item to a package folder, or to the folder a material
  // descriptor (JSON with "local_res_path" and "extra_data") names.
  int32_t Open(const char* text, int32_t type) override;
  // Reads "title" or "name" and "isOverlap" from the package's
  // "config.json": 0, 0x80100008 without a media path, 0x80100001 when the
  // file cannot be read.
  int32_t LoadMaterialConfig() override;
  // Applies a pending material: reopens, re-places and notifies.
  int32_t ApplyPendingMedia() override;
  int32_t Render(qorRenderFrame* frame) override;

  // Video sub-items drawn in place of a neighbour without media of its own:
  // the latest of the outgoing clip's, the earliest of the incoming clip's.
  CItemBase* PickFromClip();
  CItemBase* PickToClip();

  qorRndModule* switchModule = nullptr;  // the track's, valid for the current frame only
  qorRenderFrame fromFrame;
  qorRenderFrame toFrame;
  GLuint fromTex = 0;
  GLuint toTex = 0;
  CItemBase* subFromClip = nullptr;  // not owned
  CItemBase* subToClip = nullptr;    // not owned
  qorSwitchParam switchParam;

 protected:
  // Draws one neighbour into its frame and texture. 0 with `*drawn` telling
  // whether a clip was drawn, or the clip's third failure.
  int32_t DrawSide(qorRenderFrame* frame, qorRenderFrame* side, GLuint* texture, CItemBase* clip, bool outgoing,
                   bool* drawn);
};
