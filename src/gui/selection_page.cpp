/*
 * Builds the page where the operator picks a source and a destination edge gateway, each through a
 * chain of drop-downs in a CustomContainer: environment, organisation, VDC, edge. Choosing at one
 * level runs its call in Background, then removes the drop-downs below it and adds the next,
 * filled from the walk the result brings back. autofill picks a level that has one option at once,
 * which starts the next call. start fills the source chain first and the destination's once
 * Background is idle.
 */
#include "gui/selection_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/format.h"
#include "config/selection.h"
#include "config/walk.h"
#include "gui/background.h"
#include "gui/widgets.h"
#include "logger/logger.h"

namespace gw::gui {

// setCurrentIndex alone does not emit activated; emitting it runs the drop-down's handler, so a
// level with one option steps the chain down by itself. An empty list shows "-" instead of its
// placeholder.
void autofill(QComboBox* dropDown) {
    if (dropDown->count() == 1) {
        dropDown->setCurrentIndex(0);
        emit dropDown->activated(0);
    } else if (dropDown->count() == 0) {
        dropDown->setPlaceholderText("-");
    }
}

CustomContainer::CustomContainer(Background& background, std::shared_ptr<const Auth> auth,
                                 std::shared_ptr<Config> config, config::Side side, QWidget* parent)
    : QWidget(parent),
      m_background(background),
      m_auth(std::move(auth)),
      m_config(std::move(config)),
      m_side(side),
      m_box(new QVBoxLayout(this)) {
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(6);
    m_box->setAlignment(Qt::AlignTop);
}

void CustomContainer::addEnvironments() {
    // A failed list emits failed and adds no drop-down, so count stays 0, which start checks.
    auto names = m_config->PRGs.List();
    if (!names) {
        emit failed(names.error());
        return;
    }
    addDropDown(toStringList(*names), "PRG", "prgComboBox", [this](const QString& name) { selectEnvironment(name); });
}

int CustomContainer::count() const { return m_box->count(); }

QComboBox* CustomContainer::dropDown(int position) const {
    // Position 0 is the environment, 1 the organisation, 2 the VDC and 3 the edge; out of range
    // gives null.
    if (position < 0 || position >= m_box->count()) return nullptr;
    return qobject_cast<QComboBox*>(m_box->itemAt(position)->widget());
}

QComboBox* CustomContainer::addDropDown(const QStringList& options, const QString& placeholder,
                                        const QString& objectName, std::function<void(const QString&)> onChange) {
    auto* box = new QComboBox(this);
    box->setObjectName(objectName);
    box->addItems(options);
    box->setPlaceholderText(placeholder);
    // Nothing is chosen at first, so the placeholder shows until the operator or autofill picks.
    box->setCurrentIndex(-1);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
    connect(box, &QComboBox::activated, this,
            [box, onChange = std::move(onChange)](int index) { onChange(box->itemText(index)); });
    m_box->addWidget(box);
    return box;
}

void CustomContainer::removeExcessWidgets(int count) {
    // Example: four drop-downs and count 2 remove the edge, then the VDC, leaving environment and
    // organisation.
    while (m_box->count() > count) {
        QLayoutItem* item = m_box->takeAt(m_box->count() - 1);
        if (QWidget* widget = item->widget()) {
            // Hidden at once so it leaves the page now; deleteLater frees it once control is back
            // in the event loop.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

bool CustomContainer::runPreChecks() const {
    if (count() < 4) return false;
    QComboBox* edge = dropDown(3);
    // An empty edge list keeps index -1, so it fails too.
    return edge && edge->currentIndex() >= 0 && !edge->currentText().isEmpty();
}

void CustomContainer::selectEnvironment(const QString& qname) {
    struct Login {
        gw::Status status;
    };
    const std::string name = qname.toStdString();
    std::shared_ptr<vcd::Client> client = m_config->clientFor(name);
    if (!client) {
        emit failed(gw::Error("no Cloud Director client for environment " + name));
        return;
    }
    m_background.run<Login>(
        this,
        [client, auth = m_auth, name, side = m_side] {
            return Login{config::chooseEnvironment(*client, auth->Username, auth->Password, name, side)};
        },
        [this, name](Login login) {
            if (!login.status) {
                // The chain stops here; the next choice of the environment tries again.
                logger::PrintWarning(login.status.error().message());
                // Drops the organisation, VDC and edge drop-downs of an earlier environment, so
                // none stays below a failed login.
                removeExcessWidgets(1);
                if (QComboBox* prg = dropDown(0)) prg->setCurrentIndex(-1);
                emit messageRequested(QString::fromStdString(login.status.error().message()));
                return;
            }
            // selectPRG looks the client up again by name and makes it the Config's current one.
            selectPRG(name);
        });
}

namespace {

// The walk cut back to the list of `level` (1: the environment's organisations, 2: an
// organisation's VDCs), so that a new choice there steps down from it.
config::Walk walkBackTo(config::Walk walk, int level) {
    // Level 1 clears the organisation and its VDC list, and level 2 keeps both; either way the
    // VDC, the edge list and the edge go.
    if (level <= 1) {
        walk.org.clear();
        walk.vdcs.clear();
    }
    walk.vdc.reset();
    walk.edges.clear();
    walk.edge.reset();
    return walk;
}

// One step of `walk` down by `name`, as a result to hand back from the background.
Result<config::Walk> steppedDown(config::Walk walk, const std::string& name) {
    if (gw::Status stepped = config::stepDown(walk, name); !stepped) return stepped.error();
    return walk;
}

}  // namespace

void CustomContainer::selectPRG(const std::string& name) {
    std::shared_ptr<vcd::Client> client = m_config->clientFor(name);
    m_config->currentClient = client.get();
    m_config->Selection.PRG = name;
    m_background.run<Result<config::Walk>>(
        this, [client, name] { return config::beginWalk(*client, name); },
        [this](Result<config::Walk> walk) {
            if (!walk) {
                emit failed(walk.error());
                return;
            }
            m_walk = std::move(*walk);
            m_config->Orgs = m_walk.orgs;
            // Everything below the environment goes, including the lists of an earlier choice,
            // before the organisation drop-down is added.
            removeExcessWidgets(1);
            autofill(addDropDown(toStringList(m_config->Orgs.List()), "Organization", "orgComboBox",
                                 [this](const QString& org) { selectOrg(org.toStdString()); }));
        });
}

void CustomContainer::selectOrg(const std::string& name) {
    m_config->Selection.Org = name;
    m_background.run<Result<config::Walk>>(
        this, [walk = walkBackTo(m_walk, 1), name] { return steppedDown(walk, name); },
        [this](Result<config::Walk> walk) {
            if (!walk) {
                emit failed(walk.error());
                return;
            }
            m_walk = std::move(*walk);
            m_config->VDCs = m_walk.vdcs;
            // Keeps environment and organisation; the VDC and edge drop-downs of an earlier choice
            // go.
            removeExcessWidgets(2);
            autofill(addDropDown(toStringList(m_config->VDCs.List()), "Virtual Datacenter", "vdcComboBox",
                                 [this](const QString& vdc) { selectVDC(vdc.toStdString()); }));
        });
}

void CustomContainer::selectVDC(const std::string& name) {
    // The drop-down offers the names of VDCs, the organisation's only.
    auto chosen = m_config->VDCs.find(name);
    if (chosen == m_config->VDCs.end()) {
        emit failed(gw::Error("virtual datacenter " + name + " is not in the list of " + m_config->Selection.Org));
        return;
    }
    m_config->Selection.VDC = name;
    m_config->Selection.VDCID = chosen->second.ID;
    m_background.run<Result<config::Walk>>(
        this, [walk = walkBackTo(m_walk, 2), name] { return steppedDown(walk, name); },
        [this](Result<config::Walk> walk) {
            if (!walk) {
                emit failed(walk.error());
                return;
            }
            m_walk = std::move(*walk);
            m_config->Edges = m_walk.edges;
            removeExcessWidgets(3);
            autofill(addDropDown(toStringList(m_config->Edges.List()), "Edge Gateway", "edgeComboBox",
                                 [this](const QString& edge) { m_config->Selection.EdgeGw = edge.toStdString(); }));
        });
}

SelectionPage::SelectionPage(Background& background, Auth auth, std::shared_ptr<Config> source,
                             std::shared_ptr<Config> destination, QWidget* parent)
    : QWidget(parent), m_background(background) {
    setObjectName("selectionPage");
    // One copy of the account, shared by both sides' workers.
    auto account = std::make_shared<const Auth>(std::move(auth));
    m_source = new CustomContainer(background, account, std::move(source), config::Side::Source, this);
    m_source->setObjectName("sourceContainer");
    m_destination = new CustomContainer(background, account, std::move(destination), config::Side::Destination, this);
    m_destination->setObjectName("destinationContainer");
    // Both sides' messages and failures are forwarded through the page's own signals.
    for (CustomContainer* side : {m_source, m_destination}) {
        connect(side, &CustomContainer::messageRequested, this, &SelectionPage::messageRequested);
        connect(side, &CustomContainer::failed, this, &SelectionPage::failed);
    }

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(12, 12, 12, 12);
    auto* heading = new QLabel("Please choose a source and destination Edge-Gateway", this);
    heading->setObjectName("selectionLabel");
    page->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    auto* sourceCard = new Card("Source", QString(), m_source, this);
    sourceCard->setObjectName("sourceCard");
    auto* destinationCard = new Card("Destination", QString(), m_destination, this);
    destinationCard->setObjectName("destinationCard");
    grid->addWidget(sourceCard, 0, 0);
    grid->addWidget(destinationCard, 0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    page->addLayout(grid, 1);

    auto* next = emphasisedButton("Next", this);
    next->setObjectName("nextButton");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);
    page->addLayout(buttons);
    // this->next names the member function; a plain next here would be the local button.
    connect(next, &QPushButton::clicked, this, [this] { this->next(); });
}

void SelectionPage::start() {
    m_source->addEnvironments();
    m_destination->addEnvironments();
    // An environment list that failed leaves its side empty; its error has been emitted, and no
    // autofill is tried.
    if (m_source->count() == 0 || m_destination->count() == 0) return;
    // With a single environment, this starts the source login and, through each autofill, the walk
    // down to its edge.
    autofill(m_source->dropDown(0));
    // The destination follows once the source chain has filled itself.
    QPointer<CustomContainer> destination(m_destination);
    // The QPointer keeps the callback from touching a destination side that was deleted before
    // Background became idle.
    m_background.whenIdle([destination] {
        if (destination) autofill(destination->dropDown(0));
    });
}

void SelectionPage::next() {
    const bool sourceReady = m_source->runPreChecks();
    const bool destinationReady = m_destination->runPreChecks();
    // Both sides must have an edge chosen; either one missing gives the same message.
    if (sourceReady && destinationReady) {
        emit nextRequested();
    } else {
        emit messageRequested("make sure to select all boxes");
    }
}

}  // namespace gw::gui
