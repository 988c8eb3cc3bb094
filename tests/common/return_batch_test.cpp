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
    a.dingno.pop_back();
    EXPECT_FALSE(a.consistent());
}
