// Drawing the mouse cursor into a captured BGRA frame: monochrome cursors
// by their AND and XOR masks, colour cursors by alpha blending.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvex {

// The cursor's shape and place as the platform reads them.
struct CursorShape {
  bool bVisible = false;
  int nScreenX = 0;  // cursor position on the desktop
  int nScreenY = 0;
  int nHotX = 0;
  int nHotY = 0;
  int nWidth = 0;
  int nHeight = 0;     // height of the picture (half the mask's for monochrome)
  int nMaskStride = 0; // bytes per mask row, most significant bit first
  // Monochrome: AND rows then XOR rows (2 x nHeight rows). Colour: the AND
  // rows only.
  std::vector<std::uint8_t> mask;
  // Colour cursors: nWidth x nHeight ARGB pixels, top row first; empty for
  // a monochrome cursor.
  std::vector<std::uint32_t> color;
};

// Cursor status: 0 draws every cursor (and allows duplication), 1 draws
// colour cursors only on the Windows 8 class, 2 draws nothing.
constexpr int kCursorDrawAll = 0;
constexpr int kCursorGdiOnly = 1;
constexpr int kCursorHidden = 2;

// Source-over blend of two ARGB pixels with integer arithmetic.
std::uint32_t BlendPixelOver(std::uint32_t s, std::uint32_t d);

// Draws the cursor into a W x H frame (rows nStride bytes apart, BGRA in
// memory) whose top-left corner is (nOriginX, nOriginY) on the desktop.
// Pixels outside the frame are skipped. nOsVersionClass: 0 Windows 8 or
// 8.1, 1 Windows 10 or later, 2 otherwise.
void DrawCursorIntoFrame(std::uint8_t* pFrame, int nWidth, int nHeight, int nStride, const CursorShape& cursor,
                         int nOriginX, int nOriginY, int nCursorStatus, int nOsVersionClass);

}  // namespace quorvex
