#include "base/backoffice/return_batch.h"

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
    EXPECT_THROW(a.entry(3), std::out_of_range);
    a.dingno.pop_back();
    EXPECT_FALSE(a.consistent());
}

// One record's upload line: the field order differs from the batch's list order,
// absent values read "None", numbers their digits, text goes out untouched.
TEST(ReturnBatch, UploadLineOfOneRecord)
{
    using censhuo::Value;
    censhuo::ReturnBatch b;
    b.add(Value("A88"), std::nullopt, Value("YT01"), Value("不想要了"));
    b.add(Value(std::int64_t{-7}), Value("2024-05-01 08:00:00"), std::nullopt, Value(" a;b\n"));
    EXPECT_EQ(censhuo::upload_line(b, 0, "示例店"), "YT01;;A88;;不想要了;;None;;示例店");
    EXPECT_EQ(censhuo::upload_line(b, 1, ""), "None;;-7;; a;b\n;;2024-05-01 08:00:00;;");
    b.tuitime.pop_back();
    EXPECT_THROW(censhuo::upload_line(b, 1, "x"), std::out_of_range);
}
