// gui_bench: builds the options page of an edge gateway with many public addresses
// against a destination with as many (offscreen), and reports the time per build and
// the process's memory.
//
//   QT_QPA_PLATFORM=offscreen gui_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMainWindow>
#include <QTableView>
#include <fstream>
#include <string>

#include "gui/main_window.h"
#include "gui/options_page.h"
#include "networkutils/ip.h"

namespace {

// Resident set size now and its peak, in MB, from /proc/self/status.
double statusMB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

// An edge gateway whose one uplink subnet holds `count` addresses from `first` on.
gw::model::EdgeGateway edge(const std::string& name, const std::string& first, int count) {
    using namespace gw::model;
    using gw::json::List;
    gw::net::IP start = *gw::net::IP::parse(first);
    gw::net::IP end = start;
    for (int i = 1; i < count; ++i) end = gw::net::NextIP(end);
    Subnet subnet;
    subnet.TotalIPCount = count;
    subnet.PrefixLength = 16;
    subnet.IPRanges.Values = List<IPRange>({IPRange{start, end}});
    EdgeGatewayUplink uplink;
    uplink.Subnets.Values = List<Subnet>({subnet});
    EdgeGateway e;
    e.Name = name;
    e.ID = "urn:vcloud:gateway:" + name;
    e.OrgVdc = {name + "-vdc", "urn:vcloud:vdc:" + name};
    e.EdgeGatewayUplinks = List<EdgeGatewayUplink>({uplink});
    return e;
}

std::shared_ptr<gw::gui::Config> side(const gw::model::EdgeGateway& e) {
    auto config = std::make_shared<gw::gui::Config>();
    config->Selection.VDC = e.OrgVdc.Name;
    config->Selection.EdgeGw = e.Name;
    config->Edges.emplace(e.Name, e);
    return config;
}

void BM_OptionsPage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    gw::gui::MainWindow window(gw::gui::Services{});
    window.setSides(side(edge("nsxv-edge", "10.16.0.0", count)), side(edge("nsxt-edge", "10.32.0.0", count)));
    window.resize(500, 300);
    window.show();
    QApplication::processEvents();
    const double before = statusMB("VmRSS");
    int rows = 0;
    for (auto _ : state) {
        window.showOptionsPage();  // lists the addresses, builds the form and shows the page
        QApplication::processEvents();
        auto* form = window.findChild<QTableView*>("renumberForm");
        rows = form->model()->rowCount();
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        window.setContent(new QWidget);  // the old page goes with the next event loop pass
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["rss_MB"] = statusMB("VmRSS");
    state.counters["rss_growth_MB"] = statusMB("VmRSS") - before;
    state.counters["peak_rss_MB"] = statusMB("VmHWM");
}
BENCHMARK(BM_OptionsPage)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("LOGLEVEL", "ERROR", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
