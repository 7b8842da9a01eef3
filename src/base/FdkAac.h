#pragma once
// The fdk-aac codec library (libfdk-aac.so.2), opened at run time. It is in Debian's non-free section,
// so the client is not linked with it: where it is installed the sound of a cast is encoded with it
// and the preview's sound decoded; where it is not, load() answers null with the reason, and the
// cast goes on without sound.
//
// Each load() opens the library (the dynamic loader counts the openings, so only the first reads
// the file) and the table closes it once its last holder lets go: an encoder or decoder keeps the
// table it was made with. The environment variable QUORIX_FDK_AAC_LIBRARY names another file to
// open (tests hide the library with a path that does not exist).
#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <QString>

#include <memory>

namespace quorix {

struct FdkAac {
    static constexpr const char* kLibraryName = "libfdk-aac.so.2";
    static constexpr const char* kPackageName = "libfdk-aac2";
    static constexpr const char* kOverrideVariable = "QUORIX_FDK_AAC_LIBRARY";

    decltype(&::aacEncOpen) aacEncOpen = nullptr;
    decltype(&::aacEncClose) aacEncClose = nullptr;
    decltype(&::aacEncoder_SetParam) aacEncoder_SetParam = nullptr;
    decltype(&::aacEncEncode) aacEncEncode = nullptr;
    decltype(&::aacEncInfo) aacEncInfo = nullptr;
    decltype(&::aacDecoder_Open) aacDecoder_Open = nullptr;
    decltype(&::aacDecoder_Close) aacDecoder_Close = nullptr;
    decltype(&::aacDecoder_ConfigRaw) aacDecoder_ConfigRaw = nullptr;
    decltype(&::aacDecoder_Fill) aacDecoder_Fill = nullptr;
    decltype(&::aacDecoder_DecodeFrame) aacDecoder_DecodeFrame = nullptr;
    decltype(&::aacDecoder_GetStreamInfo) aacDecoder_GetStreamInfo = nullptr;

    // The library with every function above, or null with the loader's reason in `error` (the file
    // is missing, or lacks a function). Logs nothing: the caller says what goes without it.
    static std::shared_ptr<const FdkAac> load(QString* error = nullptr);
    // The file load() opens: the override where it is set, else kLibraryName.
    static QString libraryPath();
};

} // namespace quorix
