/*
 * Reports the fixed authorization status 3 for every query and does nothing on a location request,
 * so no prompt or result follows.
 */
#include "platform/api/LocationAuthorization.h"

namespace quorix::platform {
namespace {

class OpenLocationAuthorization : public LocationAuthorization {
public:
    int authorizationStatus() override { return 3; }
    void requestLocation() override {}
};

} // namespace

std::shared_ptr<LocationAuthorization> LocationAuthorization::platform()
{
    return std::make_shared<OpenLocationAuthorization>();
}

} // namespace quorix::platform
