// The install worker: the whole road of one install, on its own thread, from the
// manifest request to the start of the installed application.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "splash/window.h"

// What the worker posts to the window as WM_COMMAND's wParam, and the program's exit code.
enum InstallOutcome : int32_t {
  InstallOutcomeInstalled = 1,
  InstallOutcomeCancelled = 2,
  InstallOutcomeFailed = 3,
};

// Runs one install and posts exactly one InstallOutcome to window.hwnd, after every error
// box of the run has been closed. Setting cancelRequested stops a running request (the
// manifest's or the installer's) at its next progress report; a running installer is
// still waited for.
void InstallWorker(const std::string& hostName, const std::string& channel, const Window& window,
                   std::atomic<bool>& cancelRequested, std::atomic<double>& progressPercent,
                   std::atomic<double>& speedKiBps, std::atomic<int32_t>& phase, const bool& silent);
