#include "cloud_director.h"

namespace gw::sim {

void CloudDirectorService::addLegacyRoutes() {}

}  // namespace gw::sim
