#pragma once
// For a fuzz target whose code under test logs what it drops or learns: only errors are written, so
// that a run's time goes to the code and not to lines no one reads. It defines the target's
// LLVMFuzzerInitialize: include it in the target's one source file, and in no target that needs an
// initializer of its own.
#include "base/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quorix::log::setLevelMask(int(quorix::log::Level::Error));
    return 0;
}
