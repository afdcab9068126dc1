// What the splash window shows and how it reacts: the layout, the key, close, command
// and timer handlers, and the paint handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "splash/images.h"
#include "splash/window.h"

constexpr UINT_PTR SplashTimerId = 0x1337;

// logoPos = (180 - logo width / 2, 76); animPos = (180 - bar width / 2, 76 + logo height
// + 24); a missing image counts as 0 by 0.
void ComputeSplashLayout(Gdiplus::Image* logoImage, const AnimatedImage& downloadAnim, POINT& logoPos, POINT& animPos);

// Registers OnKeyUp, OnClose, OnCommand, OnTimerTick and PaintSplash on `window`; the
// handlers keep references to the other arguments.
void RegisterSplashHandlers(Window& window, std::atomic<double>& progressPercent, std::atomic<int32_t>& phase,
                            std::atomic<double>& speedKiBps, AnimatedImage& downloadAnim, AnimatedImage& installAnim,
                            Gdiplus::Image*& logoImage, POINT& logoPos, POINT& animPos, std::wstring& speedText);

// WM_TIMER with SplashTimerId every 100 ms.
void StartSplashTimer(const Window& window);

// Release of Escape ends the message loop with 2.
bool OnKeyUp(Window& window, WinMessage message);
// A close request ends the message loop with 2; the window stays.
bool OnClose(Window& window, WinMessage message);
// The worker's outcome 1, 2 or 3 ends the message loop with that code.
bool OnCommand(Window& window, WinMessage message);
// Moves the download bar to the whole-number percentage (with a new speed text) or the
// install animation one frame on, and asks for a repaint.
bool OnTimerTick(Window& window, WinMessage message, std::atomic<double>& progressPercent, std::atomic<int32_t>& phase,
                 AnimatedImage& downloadAnim, std::atomic<double>& speedKiBps, std::wstring& speedText,
                 AnimatedImage& installAnim);
// Draws the whole window: background, border, logo and the view of the current phase.
void PaintSplash(Window& window, Gdiplus::Graphics& graphics, Gdiplus::Image*& logoImage, POINT& logoPos,
                 POINT& animPos, std::atomic<int32_t>& phase, AnimatedImage& downloadAnim, std::wstring& speedText,
                 AnimatedImage& installAnim);
