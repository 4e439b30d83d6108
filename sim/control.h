#pragma once
// The control port that tests use: state dump, request log, fault rules, settings.

#include "server.h"

namespace gw::sim {

class ControlService : public Service {
public:
    explicit ControlService(Sim& sim);
    std::string name() const override { return "control"; }
    bool observed() const override { return false; }
    void handle(Call& call) override;

private:
    Sim& m_sim;
    Routes m_routes;
};

}  // namespace gw::sim
