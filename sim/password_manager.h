#pragma once
// The password manager's REST interface, version 5: signed searches and reads of password entries.

#include "server.h"

namespace gw::sim {

class PasswordManagerService : public Service {
public:
    explicit PasswordManagerService(Sim& sim);
    std::string name() const override { return "passwordManager"; }
    void handle(Call& call) override;

private:
    // Checks X-Public-Key, X-Request-Timestamp and X-Request-Hash; answers 403 and returns false when they fail.
    bool checkSignature(Call& call, const std::string& rawPath);
    void search(Call& call, const std::string& rawQuery, int page);
    void detail(Call& call, const std::string& id);

    Sim& m_sim;
};

}  // namespace gw::sim
