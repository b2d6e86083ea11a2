#pragma once
// The desktop program lives in a module of its own (sarovel-desktop.so, next to the executable
// or in the library folder it is installed to), loaded only when a window is to be shown: GTK,
// WebKitGTK and the hundred and more libraries below them take some 40 MB of resident memory
// as soon as they are loaded, which the loopback server, which never shows a window, need not
// carry. The module takes its other symbols from the executable, which exports them.

// The module's entry point: runs the desktop program until it ends and returns its status.
extern "C" int sarovel_desktop_main(int argc, char** argv);
using SarovelDesktopMain = int (*)(int, char**);
inline constexpr const char* kDesktopEntryPoint = "sarovel_desktop_main";
inline constexpr const char* kDesktopModuleName = "sarovel-desktop.so";
