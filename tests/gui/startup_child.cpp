// The desktop program's start-up with a test hook after the window is shown
// (GW_STARTUP_CHILD_MODE): "report" prints what start-up left (the window, its page, the
// service account, the icon) and closes the window;
// "send-error" sends an error on the window's error channel from another thread;
// "close-while-busy" starts background work that takes 40 s and closes the window.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "gui/custom_window.h"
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
    hooks.afterShow = [m](gw::gui::CustomWindow& window) {
        if (m == "report") {
            const char* level = std::getenv("LOGLEVEL");
            std::cout << "LOGLEVEL=" << (level ? level : "<unset>") << "\n"
                      << "title=" << window.Window->windowTitle().toStdString() << "\n"
                      << "visible=" << window.Window->isVisible() << "\n"
                      << "page=" << window.Window->centralWidget()->objectName().toStdString() << "\n"
                      << "auth=" << window.Auth.Username << "\n"
                      << "icon=" << iconReport() << "\n"
                      << "desktop=" << QGuiApplication::desktopFileName().toStdString() << "\n"
                      << "platform=" << QGuiApplication::platformName().toStdString() << "\n"
                      << "direction="
                      << (QGuiApplication::layoutDirection() == Qt::RightToLeft ? "right-to-left" : "left-to-right")
                      << "\n"
                      << std::flush;
            QTimer::singleShot(0, window.Window.get(), [&window] { window.Window->close(); });
        } else if (m == "close-while-busy") {
            window.runBusy<int>(
                window.Window->centralWidget(),
                [] {
                    std::this_thread::sleep_for(std::chrono::seconds(40));
                    return 0;
                },
                [](int) {});
            std::cout << "closing with work busy" << std::endl;
            QTimer::singleShot(0, window.Window.get(), [&window] { window.Window->close(); });
        } else if (m == "send-error") {
            auto channel = window.Error;
            std::thread([channel] {
                channel->send(gw::Error("could not create firewall group web-servers: task ended in error"));
                // The watcher ends the process; a send that returned must not end it otherwise.
                std::this_thread::sleep_for(std::chrono::seconds(30));
            }).detach();
        }
    };
    const int code = gw::app::runGatewright(argc, argv, hooks);
    std::cout << "returned " << code << std::endl;
    return code;
}
