#pragma once
// One Cloud Director environment: login, the /api resources (organisations, query
// service, tasks), CloudAPI 1.0.0 collections and the NSX-V proxy.

#include "server.h"

namespace gw::sim {

class CloudDirectorService : public Service {
public:
    CloudDirectorService(Sim& sim, Environment& env);
    std::string name() const override { return m_env.name; }
    void handle(Call& call) override;

private:
    void login(Call& call);
    // Checks the API version that Accept declares; answers 406 and returns false when unsupported.
    bool checkVersion(Call& call);
    bool checkToken(Call& call);

    void addLegacyRoutes();
    void addCloudApiRoutes();
    void addNsxvRoutes();

    Sim& m_sim;
    Environment& m_env;
    Routes m_routes;
    std::string m_version;  // version of the request being handled
};

}  // namespace gw::sim
