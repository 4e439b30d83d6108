// The desktop program's start-up with a test hook after the window is shown
// (GW_STARTUP_CHILD_MODE): "report" prints what start-up left and closes the window;
// "send-error" sends an error on the window's error channel from another thread;
// "close-while-busy" starts background work that takes 40 s and closes the window.
#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "gui/custom_window.h"
#include "main/app.h"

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
