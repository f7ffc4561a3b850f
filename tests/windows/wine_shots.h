// What the window tests under Wine share: their settings come from the environment that
// scripts/windows-test.sh sets, and each step's picture is kept with the lane's output.
#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <cstdio>

inline QString env(const char* name) {
    return qEnvironmentVariable(name);
}

// A picture of what the user sees, into KIT_WINE_SHOTS (none when it is unset); the line is
// flushed at once, as the lane's log may be all that is left of a test that hangs.
inline void picture(QWidget* window, const QString& name) {
    const QString dir = env("KIT_WINE_SHOTS");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    const bool saved = window->grab().save(dir + "/" + name + ".png");
    std::printf("screenshot %s.png%s\n", qPrintable(name), saved ? "" : " NOT SAVED");
    std::fflush(stdout);
}
