#pragma once
// The system's location authorisation and location requests. The platform's answers are the
// platform status values: 0 not determined, 1 restricted, 2 denied, 3 authorised, 4 and above other.
#include <memory>

namespace quorix::platform {

class LocationAuthorization {
public:
    virtual ~LocationAuthorization() = default;
    // Called from the poller's background thread.
    virtual int authorizationStatus() = 0;
    virtual void requestLocation() = 0;

    // Linux does not hold the Wi-Fi name back behind a location permission: always authorised.
    static std::shared_ptr<LocationAuthorization> platform();
};

} // namespace quorix::platform
