// The sides the simulator hosts. A new side adds its adapter file here and one line below.
#include "SimSide.h"

namespace quorix::sim {

std::unique_ptr<SimSide> makeCastSide();

std::vector<std::unique_ptr<SimSide>> makeSimSides()
{
    std::vector<std::unique_ptr<SimSide>> sides;
    sides.push_back(makeCastSide());
    return sides;
}

} // namespace quorix::sim
