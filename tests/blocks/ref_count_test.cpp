// Instance counting of data blocks through the application object.
#include "blocks/ref_count.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blocks/counting_app.h"
#include "blocks/position_block.h"
#include "blocks/tilt_data.h"
#include "hostlib/host_blocks.h"
#include "hostlib/raw_obs_block.h"
#include "support/labels.h"

namespace {

using testsupport::CountingApp;
using testsupport::PlainApp;

// Makes one block of each listed class through a table of factories and follows the per-name
// counts while blocks are constructed, cloned, assigned and destroyed. The fixture installs a
// counting application first, and the counts move as block constructors and destructors run. The
// same table then runs with no manager installed and on several threads at once.
struct Kind {
    std::string name;
    std::function<ADataBlock*()> make;
};

// The records are static so that the lambdas can take their addresses without a capture and the
// pointers stay valid after this function returns. Each name must equal what the block's
// GetClassName() gives, since the counts are looked up by it.
std::vector<Kind> AllKinds() {
    static const KeplerData eph{};
    static const GlonassEph glo{};
    static const almanac alm{};
    static const IONOT iono{};
    static const UTCT utc{};
    static const Voltage_Data volt{};
    static const double times[4] = {-1, -1, -1, -1};
    return {
        {"TiltData", [] { return new TiltData(1.0, 2.0, 3.0); }},
        {"PositionBlock", [] { return new PositionBlock(); }},
        {"RawObsBlock", [] { return new RawObsBlock(); }},
        {"RawEphBlock", [] { return new RawEphBlock(&eph); }},
        {"RawEphGloBlock", [] { return new RawEphGloBlock(&glo); }},
        {"RawAlmBlock", [] { return new RawAlmBlock(&alm); }},
        {"IonoRawBlock", [] { return new IonoRawBlock(&iono); }},
        {"UTCTimeBlock", [] { return new UTCTimeBlock(&utc); }},
        {"VoltageBlock", [] { return new VoltageBlock(&volt); }},
        {"WAASData", [] { return new WAASData(0.0, 120, times); }},
        {"WeatherData", [] { return new WeatherData(0.0, 20.0, 50.0, 1013.0); }},
        {"MetTiltData", [] { return new MetTiltData(0.0, "x", "$0.7,0.8"); }},
    };
}

// Member order matters: app_ is constructed before it is installed, and installed_ is destroyed
// first, while app_ still exists.
class RefCountTest : public ::testing::Test {
protected:
    CountingApp app_;
    ScopedApplicationObject installed_{&app_};
};

TEST_F(RefCountTest, EveryBlockCountsUnderItsClassNameAndCopiesCountOneMore) {
    for (const Kind& k : AllKinds()) {
        SCOPED_TRACE(k.name);
        ADataBlock* block = k.make();
        EXPECT_STREQ(block->GetClassName(), k.name.c_str());
        EXPECT_EQ(app_.Count(k.name), 1);

        // The clone is an instance of its own, so the count goes 1, 2 and, after its Delete, back
        // to 1 with the original still alive.
        NotifyData* copy = block->Clone();
        EXPECT_EQ(app_.Count(k.name), 2) << "a copy is one more instance";
        EXPECT_STREQ(copy->GetClassName(), k.name.c_str());
        EXPECT_EQ(copy->Delete(), 1);
        EXPECT_EQ(app_.Count(k.name), 1) << "destroying the copy counts one fewer";

        // This drops the one reference the block was made with, which destroys it.
        block->Release();
        EXPECT_EQ(app_.Count(k.name), 0);
    }
    // The sum also covers names outside the table, which the checks in the loop would not notice.
    EXPECT_EQ(app_.Total(), 0);
    EXPECT_EQ(app_.Kinds(), std::set<int>{0}) << "the manager is always told kind 0";
}

TEST_F(RefCountTest, CopyConstructionCountsAndAssignmentDoesNot) {
    TiltData a(1.0, 2.0, 3.0);
    {
        // Two live blocks here, three with c. The assignment creates no instance, so the count
        // stays 3 until the brace destroys b and c.
        TiltData b(a);
        EXPECT_EQ(app_.Count("TiltData"), 2);
        TiltData c;
        EXPECT_EQ(app_.Count("TiltData"), 3);
        c = a;
        EXPECT_EQ(app_.Count("TiltData"), 3);
    }
    EXPECT_EQ(app_.Count("TiltData"), 1);
}

// Without a manager nothing is counted, and every count still gives the
// semaphore back: the second block would wait forever otherwise.
TEST_F(RefCountTest, WithoutAManagerNothingIsCountedAndNothingWaits) {
    PlainApp plain;
    // The first case has an application that is no reference count manager, the second has no
    // application at all. The casts give the list one element type.
    for (AApplication* app : {static_cast<AApplication*>(&plain), static_cast<AApplication*>(nullptr)}) {
        // Replaces app_ for this pass only; its destructor puts app_ back, which the last check
        // relies on.
        ScopedApplicationObject installed(app);
        for (int i = 0; i < 50; ++i) {
            for (const Kind& k : AllKinds()) {
                ADataBlock* block = k.make();
                std::unique_ptr<NotifyData> copy(block->Clone());
                EXPECT_EQ(app_.Count(k.name), 0) << k.name;
                block->Release();
            }
        }
    }
    // Installed again, the manager counts from then on.
    TiltData t;
    EXPECT_EQ(app_.Count("TiltData"), 1);
}

QUEVLAN_LABEL_THREADS(RefCountTest, BlocksMadeOnManyThreadsBalanceOut);
TEST_F(RefCountTest, BlocksMadeOnManyThreadsBalanceOut) {
    std::vector<std::thread> threads;
    // With 12 kinds this makes 4 * 500 * 12 = 24000 blocks and as many clones. One lost update
    // would leave the total off zero, and the total is read after the joins, when no block is
    // left.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                for (const Kind& k : AllKinds()) {
                    ADataBlock* block = k.make();
                    block->Clone()->Delete();
                    block->Release();
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(app_.Total(), 0);
}

}  // namespace
