/*
 * The answer is the External Control switch itself; category and action are not looked at.
 */
#include "appcore/DemoURLCommandPolicy.h"

namespace orvo {

bool DemoURLCommandPolicy::isAuthorized(const QString&, const QString&, bool externalControlEnabled)
{
    return externalControlEnabled;
}

} // namespace orvo
