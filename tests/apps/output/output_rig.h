#pragma once
// What the output writer tests share: a scratch folder per test and
// observation blocks built from a compact description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/raw_obs_block.h"

namespace outputrig {

// A fresh folder for the running test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() /
                ("quevlan_output_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // File names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

struct Sig {
    ObsType type;
    double range = 0;
    double phase = 0;
    double doppler = 0;  // as the block holds it: positive for a receding satellite
    float snr = 0;
    unsigned char status = 0;
};

struct Sat {
    int number;  // GPS PRN, GLONASS slot + 37
    std::vector<Sig> signals;
    unsigned char channel = 0;
};

inline std::unique_ptr<RawObsBlock> Epoch(int week, double sow, const std::vector<ObsType>& types,
                                          const std::vector<Sat>& sats, double clock_offset = 0.0) {
    auto b = std::make_unique<RawObsBlock>();
    b->SetWeek(week);
    b->SetSeconds(sow);
    b->SetClockOffset(clock_offset);
    b->SetObsTypes(static_cast<int>(types.size()), types.data());
    int k = 0;
    for (const Sat& s : sats) {
        b->SetSatNumber(k, s.number);
        b->SetChannel(k, s.channel);
        for (const Sig& g : s.signals) {
            b->SetSignalStatus(k, g.type, g.status);
            b->SetSNR(k, g.type, g.snr);
            b->SetPseudorange(k, g.type, g.range);
            b->SetPhase(k, g.type, g.phase);
            b->SetDoppler(k, g.type, g.doppler);
        }
        ++k;
    }
    b->SetSatCount(k);
    return b;
}

}  // namespace outputrig
