// The window's layout and colours: the panel at twice its size in the top
// left corner, the board's controls in a column to its right, the console
// across the bottom.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "sim/parts/ssd2119.h"
#include "sim/vboard/window_font.h"

namespace sim::win {

constexpr int kScale = 2;
constexpr int kMargin = 12;
constexpr int kPanelX = kMargin, kPanelY = kMargin;
constexpr int kPanelW = Ssd2119::kWidth * kScale, kPanelH = Ssd2119::kHeight * kScale;

constexpr int kBig = 2; // text scale of headings and the console
constexpr int kCharW = font::kCellW * kBig, kCharH = font::kCellH * kBig;
constexpr int kConsoleCols = 80, kConsoleRows = 10, kConsolePad = 6;
constexpr int kConsoleX = kMargin, kConsoleY = kPanelY + kPanelH + kMargin;
constexpr int kConsoleW = kConsoleCols * kCharW + 2 * kConsolePad;
constexpr int kConsoleH = kConsoleRows * kCharH + 2 * kConsolePad;

constexpr int kWindowW = kMargin + kConsoleW + kMargin;
constexpr int kWindowH = kConsoleY + kConsoleH + kMargin;

constexpr int kSideX = kPanelX + kPanelW + kMargin;
constexpr int kSideW = kWindowW - kMargin - kSideX;

constexpr int kLedY = kMargin + 12, kLedR = 11;
constexpr SDL_Rect kButtons[2] = {{kSideX, 48, kSideW / 2 - 6, 60}, {kSideX + kSideW / 2 + 6, 48, kSideW / 2 - 6, 60}};
constexpr int kCameraLabelY = 124;
constexpr int kThumbY = kCameraLabelY + kCharH + 4, kThumbW = kSideW, kThumbH = kSideW * 3 / 4;
constexpr int kPhotoNameY = kThumbY + kThumbH + 6;
constexpr int kTimeY = kPanelY + kPanelH - kCharH;

static_assert(kPhotoNameY + 3 * font::kCellH < kTimeY, "the side column fits beside the panel");

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBackground{32, 34, 38}, kFrame{96, 98, 104}, kText{220, 222, 226}, kDim{140, 144, 150};
constexpr Rgb kConsoleBg{10, 12, 10}, kConsoleText{190, 230, 190};
constexpr Rgb kButtonUp{72, 74, 84}, kButtonDown{236, 190, 60}, kButtonTextDown{30, 30, 30};
// Lit and dark: green LED, red LED.
constexpr Rgb kLedOn[2] = {{40, 230, 70}, {250, 50, 40}};
constexpr Rgb kLedOff[2] = {{24, 64, 32}, {72, 24, 22}};

} // namespace sim::win
