// What other panes (the board, the overlays, the media preview, the export
// dialog) ask of the monitor's preview canvas. The canvas implements it; a
// pane keeps the pointer the main view hands out and never includes the
// canvas's own headers. Every call is made on the interface thread except
// DrawOnCanvas, which the canvas makes on its render thread.
#pragma once
#include <cstdint>

class CViewEngn;

// Something drawn over the picture by the canvas thread after each frame
// while editing (the on-canvas handles of the selected item). The picture
// rectangle is in window pixels of the canvas (top-left origin); the GL
// context of the canvas is current and framebuffer 0 is bound.
class CMovieCanvasOverlay {
 public:
  virtual ~CMovieCanvasOverlay() {}
  virtual int32_t DrawOnCanvas(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t windowWidth,
                               int32_t windowHeight) = 0;
  // Canvas thread, with the context current, before the thread ends:
  // deletes the overlay's GL objects.
  virtual void ReleaseCanvasGL() {}
};

class CMovieCanvasLink {
 public:
  virtual ~CMovieCanvasLink() {}
  // Asks for one new frame at the play head; with `wait` waits (bounded)
  // until it is drawn. 0, or 0x80100005 when the wait gave up.
  virtual int32_t RequestFrame(bool wait) = 0;
  // Moves the play head and draws the frame there.
  virtual int32_t SeekTo(int64_t timeMs) = 0;
  // Starts preview playback, or pauses it (back to editing).
  virtual int32_t Play() = 0;
  virtual int32_t Pause() = 0;
  virtual bool IsPlaying() = 0;
  // The time of the picture shown (the play head), in ms.
  virtual int64_t GetCurrentTime() = 0;
  // The engine bridge whose engine the canvas thread owns; null before the
  // thread has made it.
  virtual CViewEngn* GetBridge() = 0;
  // The overlay the canvas thread draws after each editing frame (null: none).
  virtual void SetCanvasOverlay(CMovieCanvasOverlay* overlay) = 0;
};
