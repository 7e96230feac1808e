#include "foundation/system/KeptApart.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace nemba;

TEST(KeptApart, CopiesTheTextIntoABufferOfItsOwnAndEmptyStaysEmpty)
{
    QString streamed;
    streamed.reserve(4096);
    streamed.append(QStringLiteral("A finished reply, with room left for more."));
    const QString kept = keptApart(streamed);
    EXPECT_EQ(kept, streamed);
    EXPECT_NE(kept.constData(), streamed.constData());
    EXPECT_EQ(kept.capacity(), kept.size());
    EXPECT_TRUE(keptApart(QString()).isNull());
    EXPECT_TRUE(keptApart(QStringLiteral("")).isEmpty());
}

TEST(KeptApart, CallersOnManyThreadsEachGetTheirOwnText)
{
    constexpr int kThreads = 8;
    constexpr int kCopies = 200;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kCopies; ++i) {
                const QString text = QStringLiteral("thread %1 copy %2").arg(t).arg(i);
                if (keptApart(text) != text)
                    ++wrong[size_t(t)];
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}
