// The sides the simulator hosts. A new side adds its adapter file here and one line below.
#include "SimSide.h"

namespace quorix::sim {

std::unique_ptr<SimSide> makeCastSide();
std::unique_ptr<SimSide> makeControlSide();
std::unique_ptr<SimSide> makeDiscoverySide();
std::unique_ptr<SimSide> makeDirectCastSide();
std::unique_ptr<SimSide> makeCameraSide();
std::unique_ptr<SimSide> makePreviewSide();

std::vector<std::unique_ptr<SimSide>> makeSimSides()
{
    std::vector<std::unique_ptr<SimSide>> sides;
    sides.push_back(makeCastSide());
    sides.push_back(makeControlSide());
    sides.push_back(makeDiscoverySide());
    sides.push_back(makeDirectCastSide());
    sides.push_back(makeCameraSide());
    sides.push_back(makePreviewSide());
    return sides;
}

} // namespace quorix::sim
