// The position block and the position values it answers from.
#include "blocks/position_block.h"

#include <gtest/gtest.h>

#include <memory>

#include "hostlib/so_archive.h"

namespace {

// Builds a position block with known values and checks that its getters answer from the fields
// behind Base(), which are zero in a new block. Cloning and storing start from the same filled
// block. Filled returns a heap block that the caller must give up, through a unique_ptr or
// Delete().
PositionBlock* Filled() {
    auto* b = new PositionBlock();
    PositionBlockBase& base = b->Base();
    base.pos[0] = 4331297.0;
    base.pos[1] = 567555.6;
    base.pos[2] = 4633133.7;
    // Six values hold one triangle of the symmetric matrix row by row, so the ones at 0, 2 and 5
    // are its diagonal.
    const double unit[6] = {1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) base.covariance[i] = unit[i];
    base.creator = APositionBlock::CreatorReceiver;
    base.quality = APositionBlock::QualityAutonomous;
    base.processing = APositionBlock::ProcessingSinglePoint;
    base.position_valid = base.covariance_valid = base.processing_ok = true;
    base.week = 1498;
    base.sec = 134500.0;
    return b;
}

}  // namespace

TEST(PositionBlock, AnswersFromItsBase) {
    std::unique_ptr<PositionBlock> b(Filled());
    const APositionBlock& p = *b;
    EXPECT_EQ(p.Week(), 1498);
    EXPECT_EQ(p.Sec(), 134500.0);
    // Derived from week and seconds: 1498 * 604800 + 134500 = 906124900.
    EXPECT_EQ(p.RSec(), 906124900.0);
    EXPECT_EQ(p.Pos()[0], 4331297.0);
    EXPECT_EQ(p.Pos()[2], 4633133.7);
    EXPECT_EQ(p.Covariance()[2], 1.0);
    EXPECT_EQ(p.Covariance()[4], 0.0);
    EXPECT_EQ(p.GetCreator(), 3);
    EXPECT_EQ(p.GetQuality(), 1);
    EXPECT_EQ(p.GetProcessingType(), 1);
    EXPECT_TRUE(p.ProcessingOK());

    // p refers to this same block, so the getter must read the base when it is called.
    b->Base().processing_ok = false;
    EXPECT_FALSE(p.ProcessingOK());
}

TEST(PositionBlock, NewBlockHasNoPosition) {
    PositionBlock b;
    EXPECT_EQ(b.Week(), 0);
    EXPECT_EQ(b.RSec(), 0.0);
    EXPECT_EQ(b.Pos()[0], 0.0);
    EXPECT_EQ(b.GetCreator(), APositionBlock::CreatorUnknown);
    EXPECT_FALSE(b.ProcessingOK());
}

TEST(PositionBlock, CloneCopiesValuesStatusAndStation) {
    std::unique_ptr<PositionBlock> b(Filled());
    b->SetStatus(5);
    b->SetStationID(12);
    std::unique_ptr<NotifyData> copy(b->Clone());
    auto* c = dynamic_cast<APositionBlock*>(copy.get());
    ASSERT_NE(c, nullptr);
    b->Base().week = 0;
    EXPECT_EQ(c->Week(), 1498) << "the copy holds values of its own";
    EXPECT_EQ(c->GetStatus(), 5);
    EXPECT_EQ(c->GetStationID(), 12);
}

TEST(PositionBlock, StoresItsValues) {
    std::unique_ptr<PositionBlock> b(Filled());
    SOArchive archive;
    EXPECT_EQ(b->Serialize(archive), b->BinarySize());
    EXPECT_EQ(static_cast<long>(archive.Bytes().size()), b->BinarySize());
    // Delete destroys the block itself, so it gets a fresh one that no unique_ptr holds.
    EXPECT_EQ(Filled()->Delete(), 1);
}
