// The pages of a test batch: count addresses on 127.0.0.1, each with its
// image in the test's folder, started in the order of the list.
#pragma once

#include "BatchRun.h"

#include <QTemporaryDir>
#include <vector>

struct TTestBatch {
    std::vector<TBatchItem> Items;
    std::vector<int> Order;
};

inline TTestBatch TestBatch(int count, const QTemporaryDir& dir)
{
    TTestBatch batch;
    for (int i = 0; i < count; ++i) {
        batch.Items.push_back({ QStringLiteral("http://127.0.0.1:8000/p%1").arg(i),
            dir.filePath(QStringLiteral("p%1.png").arg(i)), i });
        batch.Order.push_back(i);
    }
    return batch;
}
