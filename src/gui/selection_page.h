#pragma once
// The selection page: for each side a chain of four drop-downs, environment ->
// organisation -> virtual datacenter -> edge gateway. Every choice takes one step of the
// side's walk (config::Walk) in the background and builds the next drop-down from the list
// it fetched; the first choice of an environment logs its client in with the service account.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/error.h"
#include "config/selection.h"
#include "config/walk.h"
#include "gui/session.h"

class QComboBox;
class QVBoxLayout;

namespace gw::gui {

class Background;

// Chooses the only option of `dropDown` (running its change handler as if the
// operator had chosen it), or shows "-" when it has no option.
void autofill(QComboBox* dropDown);

// The drop-downs of one side, by position: 0 environment, 1 organisation,
// 2 virtual datacenter, 3 edge gateway.
class CustomContainer : public QWidget {
    Q_OBJECT

public:
    // `auth`: the service account that logs the side's clients in.
    CustomContainer(Background& background, std::shared_ptr<const Auth> auth, std::shared_ptr<Config> config,
                    config::Side side, QWidget* parent = nullptr);

    int count() const;
    QComboBox* dropDown(int position) const;
    // Appends a drop-down with these options and placeholder; `onChange` gets the chosen text.
    QComboBox* addDropDown(const QStringList& options, const QString& placeholder, const QString& objectName,
                           std::function<void(const QString&)> onChange);
    // Removes drop-downs from the end until `count` are left.
    void removeExcessWidgets(int count);
    // True when the edge-gateway drop-down is present and has a choice.
    bool runPreChecks() const;

    // Adds the environment drop-down (the side's environments in order); a list that cannot
    // be ordered goes to failed, and no drop-down is added.
    void addEnvironments();

    // The environment drop-down's handler: config::chooseEnvironment, then selectPRG.
    void selectEnvironment(const QString& name);
    void selectPRG(const std::string& name);
    void selectOrg(const std::string& name);
    void selectVDC(const std::string& name);

signals:
    // A message for the window's pop-up (a refused login of the environment's client).
    void messageRequested(const QString& message);
    // A listing failed: the program ends with the error.
    void failed(const gw::Error& error);

private:
    Background& m_background;
    std::shared_ptr<const Auth> m_auth;
    std::shared_ptr<Config> m_config;
    // How far the side's chain has got: the lists fetched for the choices made so far.
    config::Walk m_walk;
    config::Side m_side;
    QVBoxLayout* m_box;
};

class SelectionPage : public QWidget {
    Q_OBJECT

public:
    SelectionPage(Background& background, Auth auth, std::shared_ptr<Config> source,
                  std::shared_ptr<Config> destination, QWidget* parent = nullptr);

    CustomContainer* source() const { return m_source; }
    CustomContainer* destination() const { return m_destination; }
    // Adds both sides' environment drop-downs and fills those that have a single option
    // (source first). Called once the page's signals are connected.
    void start();

signals:
    // "Next" with both sides chosen down to the edge gateway.
    void nextRequested();
    // A message for the window's pop-up.
    void messageRequested(const QString& message);
    // A listing failed: the program ends with the error.
    void failed(const gw::Error& error);

private:
    void next();

    Background& m_background;
    CustomContainer* m_source;
    CustomContainer* m_destination;
};

}  // namespace gw::gui
