/*
 * Wraps migration::Migration in the window's MigrationJob interface, so that serviceMigration can
 * be the default MigrateFn of Services; each job builds its migration from the request and options
 * and hands open, journalPath and run straight to it.
 */
#include "gui/services.h"

namespace gw::gui {

namespace {

class ServiceJob : public MigrationJob {
public:
    ServiceJob(migration::Request request, migration::Options options, migration::RunObserver* observer)
        : m_migration(std::move(request), std::move(options)) {
        // The window's observer is added once, at construction, before open or run can be called.
        m_migration.addObserver(observer);
    }
    gw::Status open() override { return m_migration.open(); }
    const std::string& journalPath() const override { return m_migration.journalPath(); }
    migration::MigrationResult run() override { return m_migration.run(); }

private:
    migration::Migration m_migration;
};

}  // namespace

std::unique_ptr<MigrationJob> serviceMigration(migration::Request request, migration::Options options,
                                               migration::RunObserver* observer) {
    return std::make_unique<ServiceJob>(std::move(request), std::move(options), observer);
}

}  // namespace gw::gui
