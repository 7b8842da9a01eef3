#pragma once
// The end of the main of a widget test binary that sets up its own display first (a private X
// server or desktop, held by its main): the Qt application on that display, then GoogleTest with the
// skip policy.
#include "SkipPolicy.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace quorix::test {

// Runs the tests and returns the binary's exit code; the application is gone on return, before the
// display the caller still holds.
inline int runWidgetTests(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const auto& skips = SkipPolicy::install();
    return skips.exitCode(RUN_ALL_TESTS());
}

} // namespace quorix::test
