/*
 * Loads the FDK AAC library at run time and fills a table of its encoder and decoder functions.
 * The table owns the library handle, and load gives either a complete table or null with a reason.
 */
#include "base/FdkAac.h"

#include <dlfcn.h>

#include <cstdlib>

namespace quorix {

QString FdkAac::libraryPath()
{
    // An override variable set to an empty string counts as unset.
    const char* override = std::getenv(kOverrideVariable);
    return QString::fromLocal8Bit(override && *override ? override : kLibraryName);
}

std::shared_ptr<const FdkAac> FdkAac::load(QString* error)
{
    const QByteArray path = libraryPath().toLocal8Bit();
    void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* why = dlerror();
            *error = QString::fromLocal8Bit(why ? why : "cannot be opened");
        }
        return nullptr;
    }
    // The deleter closes the library with the last reference, so function pointers copied from the
    // table must not outlive it. It also covers the early return below.
    auto table = std::shared_ptr<FdkAac>(new FdkAac(), [handle](FdkAac* t) {
        delete t;
        dlclose(handle);
    });
    bool whole = true;
    QString missing;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        // Only the first missing name is kept for the message; later lookups still run but do not
        // replace it.
        if (!slot && whole) {
            whole = false;
            missing = QString::fromLatin1(name);
        }
    };
    bind(table->aacEncOpen, "aacEncOpen");
    bind(table->aacEncClose, "aacEncClose");
    bind(table->aacEncoder_SetParam, "aacEncoder_SetParam");
    bind(table->aacEncEncode, "aacEncEncode");
    bind(table->aacEncInfo, "aacEncInfo");
    bind(table->aacDecoder_Open, "aacDecoder_Open");
    bind(table->aacDecoder_Close, "aacDecoder_Close");
    bind(table->aacDecoder_ConfigRaw, "aacDecoder_ConfigRaw");
    bind(table->aacDecoder_Fill, "aacDecoder_Fill");
    bind(table->aacDecoder_DecodeFrame, "aacDecoder_DecodeFrame");
    bind(table->aacDecoder_GetStreamInfo, "aacDecoder_GetStreamInfo");
    if (!whole) {
        if (error)
            *error = QStringLiteral("%1 has no %2").arg(QString::fromLocal8Bit(path), missing);
        return nullptr;
    }
    return table;
}

} // namespace quorix
