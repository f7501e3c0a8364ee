/*
 * Keeps support functions in one list, filled by registration and walked for each visitor.
 */
#include "fwup/firmware/detector_support.h"

#include <vector>

namespace fwup {

namespace {

std::vector<DetectorSupportFunction> &support_list()
{
    // Built on first use, so static initialisers elsewhere can register in any order.
    static std::vector<DetectorSupportFunction> list;
    return list;
}

} // namespace

void add_detector_support(DetectorSupportFunction const &support)
{
    support_list().push_back(support);
}

void for_each_supported_detector(std::function<void(DetectorSupportFunction const &)> const &visitor)
{
    // The visitor must not register more: push_back may invalidate this loop's iterators.
    for (DetectorSupportFunction const &support : support_list())
        visitor(support);
}

} // namespace fwup
