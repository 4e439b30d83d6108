#pragma once
// The one window of the program: its pages one at a time (the login page, the selection
// page, the options page), the session state they share, and the busy look while background
// work runs (see Background). The runs are the run controller's (see RunController); the
// pages say what the operator asked for through their signals, and this window answers.
//
// Errors that end the program (a failed run once its message is closed, a failed listing)
// all come to endWithError: one ERROR line, then the event loop ends with exit code 1.

#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "gui/services.h"
#include "gui/session.h"
#include "migration/migration.h"

class QCloseEvent;
class QDialog;
class QProgressBar;

namespace gw::gui {

class Background;
class RunController;
struct RunForm;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Hidden, titled "Gatewright".
    explicit MainWindow(Services services, QWidget* parent = nullptr);
    // Waits for background work that still runs.
    ~MainWindow() override;

    void showLoginPage();
    // The selection page; the sides' records are made on the first call and kept.
    void showSelectionPage();
    // The options page of the edge gateways chosen on the selection page.
    void showOptionsPage();

    // Makes `page` the window's content; the previous page is deleted later.
    void setContent(QWidget* page);
    // A modal message pop-up with the message (shown as plain text) and "Close".
    QDialog* createPopup(const QString& message);

    Services& services() { return m_services; }
    Background& background() { return *m_background; }
    RunController& runs() { return *m_runs; }
    // True while background work has not come back.
    bool busy() const;

    // The Cloud Director service account fetched at start.
    const Auth& auth() const { return m_auth; }
    void setAuth(Auth auth) { m_auth = std::move(auth); }
    // The operator who logged in, named in each journal.
    const std::string& operatorName() const { return m_operatorName; }
    void setOperatorName(std::string name) { m_operatorName = std::move(name); }
    // The state of each side: the source offers the Legacy environments, the destination
    // the Active ones. Null until the selection page is first shown (or set).
    const std::shared_ptr<Config>& sourceSide() const { return m_source; }
    const std::shared_ptr<Config>& destinationSide() const { return m_destination; }
    void setSides(std::shared_ptr<Config> source, std::shared_ptr<Config> destination);
    // The exit code the window has ended the event loop with (endWithError), none before.
    std::optional<int> exitCode() const { return m_exitCode; }

public slots:
    // The fatal path of the window: the first error logs its ERROR line and ends the event
    // loop with exit code 1 (fatalError tells who watches); later ones are dropped.
    void endWithError(const gw::Error& error);

signals:
    void fatalError(const gw::Error& error);

protected:
    // Asks the run controller first. Closed while other work is busy, the event loop ends
    // and the front-end does not wait for the work.
    void closeEvent(QCloseEvent* event) override;

private:
    void setBusyLook(bool busy);
    // The request of the options page's form with the session's sides and who asks: the
    // migration buttons and "Preview" take theirs from here.
    gw::Result<migration::Request> request(const RunForm& form) const;
    void migrate(const RunForm& form);

    Services m_services;
    std::unique_ptr<Background> m_background;
    RunController* m_runs;
    QProgressBar* m_busyIndicator;
    Auth m_auth;
    std::string m_operatorName;
    std::shared_ptr<Config> m_source;
    std::shared_ptr<Config> m_destination;
    std::optional<int> m_exitCode;
};

}  // namespace gw::gui
