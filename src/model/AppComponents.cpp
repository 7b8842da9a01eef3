/*
 * Builds the slot table on first call; later calls share it.
 */
#include "model/AppComponents.h"

namespace quorix {

AppComponents& appComponents()
{
    static AppComponents components;
    return components;
}

} // namespace quorix
