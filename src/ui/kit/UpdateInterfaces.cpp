/*
 * Keeps two registered factory functions in one process-wide slot and calls them on request,
 * returning null while the one asked for is not set.
 */
#include "ui/kit/UpdateInterfaces.h"

#include "base/Log.h"

namespace quorix::update {
namespace {

struct Makers {
    ControllerMaker controller;
    DialogMaker dialog;
};

Makers& makers()
{
    // Built on first use, so registration works even during static initialisation.
    static Makers m;
    return m;
}

} // namespace

void registerMakers(ControllerMaker controller, DialogMaker dialog)
{
    makers() = Makers{std::move(controller), std::move(dialog)};
}

std::unique_ptr<UpdateController> makeController()
{
    if (!makers().controller) {
        QX_LOGI("update controller absent: no update check is made");
        return nullptr;
    }
    return makers().controller();
}

std::unique_ptr<UpdateDetailDialog> makeDialog()
{
    if (!makers().dialog) {
        QX_LOGI("update dialog absent: no update prompt is shown");
        return nullptr;
    }
    return makers().dialog();
}

} // namespace quorix::update
