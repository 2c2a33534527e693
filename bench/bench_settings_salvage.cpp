// A settings file over the read limit: the user's settings beside one 50 MB value another program
// added. Salvaging it (moved aside, read again in pieces, each value within its limit, what was read
// written back) is timed against a plain read of the same file (read whole and parsed), round by
// round in turn, and its peak memory is set beside the file's size. The benchmark checks that the
// salvage kept the user's settings and left out only the large value.
#include "BenchMain.h"

#include "appcore/AppState.h"
#include "platform/Json.h"
#include "platform/PrivateFile.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

using namespace orvo;

namespace {

constexpr qsizetype kBlobBytes = 50 * 1000 * 1000;
const QString kBlobKey = QStringLiteral("OrvoPlantedBlob");

QByteArray settingsFile()
{
    UserSettings settings;
    settings.quitTimeout = 999;
    settings.enableExternalControl = true;
    Json file = Json::object();
    file["userSettings"] = Json::object({{"$data", settings.encoded().toBase64().toStdString()}});
    file["OrvoSyncFolder"] = "/home/user/Sync";
    file["OrvoSyncDeviceID"] = "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0";
    file["hasCompletedOnboarding_v2"] = true;
    // The other program's value first, spliced in as text.
    QByteArray bytes = "{\"OrvoPlantedBlob\":\"";
    bytes.append(QByteArray(kBlobBytes, 'b')).append("\",").append(dumpJson(file).mid(1));
    return bytes;
}

// VmRSS or VmHWM of this process, in bytes.
long long statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field) + 1)) * 1024;
    return -1;
}

// The peak resident size is set back to the current one (Linux 4.0 and later).
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string loadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

class Workload {
public:
    Workload()
    {
        folder_ = QDir::tempPath() + QStringLiteral("/orvo-bench-salvage-%1").arg(::getpid());
        QDir().mkpath(folder_);
        pristine_ = folder_ + QStringLiteral("/pristine.json");
        QFile file(pristine_);
        if (file.open(QIODevice::WriteOnly))
            file.write(settingsFile());
        size_ = QFileInfo(pristine_).size();
        path_ = folder_ + QStringLiteral("/com.brumix.Orvo.json");
    }
    ~Workload() { QDir(folder_).removeRecursively(); }

    qint64 size() const { return size_; }

    // The file read whole and parsed, as a store reads one within its limit.
    Json plainRead() const
    {
        const PrivateFileRead file = readPrivateFile(pristine_, size_ + 1);
        return file.ok() ? parseJson(file.bytes) : Json();
    }

    // Puts the file in place as Orvo meets it at its start: a second link to the pristine copy,
    // which stays when the file is moved aside.
    void prepare() const
    {
        QDir dir(folder_);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            if (name != QStringLiteral("pristine.json"))
                dir.remove(name);
        ::link(QFile::encodeName(pristine_).constData(), QFile::encodeName(path_).constData());
    }

    // The store made on the file, as at Orvo's start, handed to `check`.
    template <typename Check>
    void salvage(Check&& check) const
    {
        UserDefaults store(path_);
        check(store);
    }

private:

    QString folder_, pristine_, path_;
    qint64 size_ = 0;
};

// The salvage kept the settings and the device's keys, and left out the large value alone.
std::string checkSalvaged(const UserDefaults& store)
{
    const auto& aside = store.setAsideAtStart();
    if (!aside || !aside->wasTooLarge)
        return "the file was not set aside as too large";
    if (aside->leftOut != std::vector<QString>{kBlobKey})
        return "something besides the large value was left out";
    const auto data = store.data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
    const auto settings = data ? UserSettings::decoded(*data) : nullptr;
    if (!settings || settings->quitTimeout.get() != 999 || !settings->enableExternalControl.get())
        return "the settings were not kept";
    if (store.string(QStringLiteral("OrvoSyncFolder")) != QStringLiteral("/home/user/Sync") || !store.boolean(QStringLiteral("hasCompletedOnboarding_v2")))
        return "the device's keys were not kept";
    return {};
}

void BM_SalvageFiftyMegabyteFile(benchmark::State& state)
{
    // Each salvage logs what it left out; measured, not read.
    QLoggingCategory::setFilterRules(QStringLiteral("com.brumix.Orvo.UserDefaults.warning=false"));
    UserDefaults::setOwnKeys(AppState::ownDefaultsKeys());
    Workload workload;
    if (workload.size() < kBlobBytes) {
        state.SkipWithError("the workload file could not be written");
        return;
    }
    // Where the benchmark only checks its workload, the timed rounds are left out: a plain read
    // of 50 MB takes a minute in the sanitized build.
    const int rounds = bench::runOnce() ? 0 : 15;
    std::vector<double> plain, salvage;
    std::string failure;
    long long peakExtra = -1;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        // Memory first, in a process that has held neither copy yet.
        ::malloc_trim(0);
        workload.prepare();
        const bool peakReset = resetPeak();
        const long long before = statusBytes("VmRSS:");
        workload.salvage([&](const UserDefaults& store) { failure = checkSalvaged(store); });
        if (peakReset)
            peakExtra = statusBytes("VmHWM:") - before;
        for (int round = 0; round < rounds && failure.empty(); ++round) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(workload.plainRead().size());
            plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            workload.prepare();
            start = Clock::now();
            workload.salvage([&](const UserDefaults& store) { benchmark::DoNotOptimize(store.contains(kBlobKey)); });
            salvage.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    UserDefaults::setOwnKeys({});
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const double sizeMB = double(workload.size()) / 1e6;
    state.counters["file_MB"] = sizeMB;
    state.counters["peak_MB"] = double(peakExtra) / 1e6;
    state.counters["peak_per_size"] = double(peakExtra) / double(workload.size());
    if (salvage.empty())
        return;
    const double plainMs = median(plain), salvageMs = median(salvage);
    state.counters["plain_read_ms"] = plainMs;
    state.counters["salvage_ms"] = salvageMs;
    state.counters["time_ratio"] = salvageMs / plainMs;
    std::printf("salvage of a %.1f MB file: %.1f ms (median of %zu) beside a plain read's %.1f ms = %.2fx (at most 2x); "
                "peak memory %.1f MB beside the file's %.1f MB = %.2fx (under 3x); load %s\n",
                sizeMB, salvageMs, salvage.size(), plainMs, salvageMs / plainMs, double(peakExtra) / 1e6, sizeMB,
                double(peakExtra) / double(workload.size()), loadAverage().c_str());
}
BENCHMARK(BM_SalvageFiftyMegabyteFile)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv); }
