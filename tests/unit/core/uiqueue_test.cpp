// The UI work queue: order, batches and the wake-up seam.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "client/uiqueue.h"

using namespace vorlek;

TEST(UiQueue, OrderBatchesAndWaker) {
    std::vector<int> ran;
    // Before the main window exists ui only appends; the end of its
    // creation drains in posting order.
    setUIWaker(nullptr);
    ui([&] { ran.push_back(1); });
    ui([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());

    int wakes = 0;
    setUIWaker([&] { wakes++; });
    // A closure posted while draining runs in a later drain, after the batch.
    ui([&] {
        ran.push_back(3);
        ui([&] { ran.push_back(5); });
    });
    ui([&] { ran.push_back(4); });
    EXPECT_EQ(wakes, 2);
    drainUI();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(wakes, 3);  // the nested post woke the UI thread again
    drainUI();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
    drainUI();  // nothing left
    EXPECT_EQ(ran.size(), 5u);
    setUIWaker(nullptr);
}

TEST(UiQueue, ProducersOnManyThreadsKeepTheirOrder) {
    constexpr int threads = 4, each = 2000;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([t, &seen] {
            for (int i = 0; i < each; i++) ui([t, i, &seen] { seen[t].push_back(i); });
        });
    // Drain while producers run: nothing is lost or reordered.
    for (int k = 0; k < 50; k++) drainUI();
    for (auto& t : ts) t.join();
    drainUI();
    for (int t = 0; t < threads; t++) {
        ASSERT_EQ(seen[t].size(), size_t(each));
        for (int i = 0; i < each; i++) ASSERT_EQ(seen[t][i], i);
    }
}
