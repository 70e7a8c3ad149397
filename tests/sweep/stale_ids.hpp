// stale_ids.hpp: ids that each module's own calls handed out and then took
// back (closed, deleted, unloaded), added to the sweep's int values.
#pragma once

#include "values.hpp"

#include <krv/host.hpp>

namespace sweep {

// Opens and takes back one object of each kind through the modules' calls,
// and adds the ids they answered to each module's values.
void add_stale_ids(krv::Host& host, Values& values);

}  // namespace sweep
