/*
 * Checks that ReturnBatch keeps its four parallel lists in step when records are added, appended
 * or copied, with absent fields reading as "None".
 */
#include "common/return_batch.h"

#include <gtest/gtest.h>

TEST(ReturnBatch, AppendKeepsOrderAndParallelLists)
{
    censhuo::ReturnBatch a, b;
    a.add(censhuo::Value("A1"), std::nullopt, censhuo::Value("K1"), censhuo::Value("r"));
    b.add(censhuo::Value(std::int64_t{2}), censhuo::Value("2024-01-01 00:00:00"), std::nullopt, std::nullopt);
    a.append(b);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(a.consistent());
    EXPECT_EQ(censhuo::field_text(a.dingno[1]), "2");
    EXPECT_EQ(censhuo::field_text(a.tuitime[0]), "None");
    EXPECT_EQ(censhuo::field_text(a.kuaidino[1]), "None");
    // A record taken out whole and added again keeps all four fields together.
    a.add(a.entry(1));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a.dingno[2], a.dingno[1]);
    EXPECT_EQ(a.tuitime[2], a.tuitime[1]);
    EXPECT_EQ(a.kuaidino[2], a.kuaidino[1]);
    EXPECT_EQ(a.tuireason[2], a.tuireason[1]);
    // With three records the last index is 2, so 3 is the first one out of range.
    EXPECT_THROW(a.entry(3), std::out_of_range);
    // Shortening one list directly leaves 2 entries against 3, which consistent must notice.
    a.dingno.pop_back();
    EXPECT_FALSE(a.consistent());
}
