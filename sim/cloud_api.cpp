#include "cloud_director.h"

namespace gw::sim {

void CloudDirectorService::addCloudApiRoutes() {}
void CloudDirectorService::addNsxvRoutes() {}

}  // namespace gw::sim
