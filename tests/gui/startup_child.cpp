// The desktop program's start-up with a test hook after the window is shown
// (GW_STARTUP_CHILD_MODE): "report" prints what start-up left (the window, its page, the
// service account, the icon) and closes the window;
// "send-error" hands an error to the window's fatal path from another thread;
// "close-while-busy" starts background work that takes 40 s and closes the window.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "gui/background.h"
#include "gui/main_window.h"
#include "main/app.h"

namespace {

// The application's window icon: how many sizes it has, and the opacity of a corner and of
// the middle of its 48-pixel picture (the drawing is a rounded square).
std::string iconReport() {
    const QIcon icon = QApplication::windowIcon();
    const QImage image = icon.pixmap(48, 48).toImage();
    if (icon.isNull() || image.isNull()) return "none";
    return std::to_string(icon.availableSizes().size()) + " sizes, corner alpha " +
           std::to_string(qAlpha(image.pixel(0, 0))) + ", middle alpha " + std::to_string(qAlpha(image.pixel(24, 24)));
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = std::getenv("GW_STARTUP_CHILD_MODE");
    const std::string m = mode ? mode : "";
    gw::app::StartupHooks hooks;
    hooks.afterShow = [m](gw::gui::MainWindow& window) {
        if (m == "report") {
            const char* level = std::getenv("LOGLEVEL");
            std::cout << "LOGLEVEL=" << (level ? level : "<unset>") << "\n"
                      << "title=" << window.windowTitle().toStdString() << "\n"
                      << "visible=" << window.isVisible() << "\n"
                      << "page=" << window.centralWidget()->objectName().toStdString() << "\n"
                      << "auth=" << window.auth().Username << "\n"
                      << "icon=" << iconReport() << "\n"
                      << "desktop=" << QGuiApplication::desktopFileName().toStdString() << "\n"
                      << "platform=" << QGuiApplication::platformName().toStdString() << "\n"
                      << "direction="
                      << (QGuiApplication::layoutDirection() == Qt::RightToLeft ? "right-to-left" : "left-to-right")
                      << "\n"
                      << std::flush;
            QTimer::singleShot(0, &window, [&window] { window.close(); });
        } else if (m == "close-while-busy") {
            window.background().run<int>(
                window.centralWidget(),
                [] {
                    std::this_thread::sleep_for(std::chrono::seconds(40));
                    return 0;
                },
                [](int) {});
            std::cout << "closing with work busy" << std::endl;
            QTimer::singleShot(0, &window, [&window] { window.close(); });
        } else if (m == "send-error") {
            // From a worker, as a run's failure comes: a queued call to the window's fatal path.
            std::thread([&window] {
                QMetaObject::invokeMethod(
                    &window,
                    [&window] {
                        window.endWithError(
                            gw::Error("could not create firewall group web-servers: task ended in error"));
                    },
                    Qt::QueuedConnection);
            }).join();
        }
    };
    const int code = gw::app::runGatewright(argc, argv, hooks);
    std::cout << "returned " << code << std::endl;
    return code;
}
