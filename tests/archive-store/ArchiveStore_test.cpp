// The store's shared pieces: archive addresses, the dialect's percent
// signs, batching, search report cadence and cancellation tokens.
#include "ArchiveStore.h"
#include "StoreCommon.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vqarchive;

TEST(MysqlAddress, ParsesEveryPart) {
    const auto a = MysqlAddress::parse("mysql://vq:s3cret@db.example.org:3307/archive");
    EXPECT_EQ(a.user, "vq");
    EXPECT_EQ(a.password, "s3cret");
    EXPECT_EQ(a.host, "db.example.org");
    EXPECT_EQ(a.port, 3307u);
    EXPECT_EQ(a.database, "archive");
    EXPECT_EQ(a.redacted(), "mysql://vq:***@db.example.org:3307/archive");
}

TEST(MysqlAddress, DefaultsThePortAndDecodesEscapes) {
    const auto a = MysqlAddress::parse("mysql://us%40er:p%3Aw@@localhost/db");
    EXPECT_EQ(a.user, "us@er");
    EXPECT_EQ(a.password, "p:w@");
    EXPECT_EQ(a.host, "localhost");
    EXPECT_EQ(a.port, 3306u);
    const auto b = MysqlAddress::parse("mysql://root@127.0.0.1/x");
    EXPECT_EQ(b.password, "");
    EXPECT_EQ(b.redacted(), "mysql://root@127.0.0.1:3306/x");
}

TEST(MysqlAddress, RejectsMalformedAddresses) {
    for (const char* bad :
         {"postgres://a:b@h/d", "mysql://", "mysql://host/db", "mysql://u:p@host",
          "mysql://u:p@host/", "mysql://u:p@:3306/db", "mysql://u:p@host:0/db",
          "mysql://u:p@host:65536/db", "mysql://u:p@host:12ab/db", "mysql://:p@host/db",
          "mysql://u:p%zz@host/db", "mysql://u:p%4@host/db", "mysql://u:p@host/db/more"}) {
        EXPECT_THROW(MysqlAddress::parse(bad), StoreError) << bad;
    }
}

TEST(ArchiveAddress, RecognisesDatabaseAddresses) {
    EXPECT_TRUE(isMysqlUrl("mysql://a@b/c"));
    EXPECT_FALSE(isMysqlUrl("/srv/archive"));
    EXPECT_FALSE(isMysqlUrl("MYSQL://a@b/c"));
    EXPECT_THROW(ArchiveStore::open(""), StoreError);
}

TEST(ArchiveAddress, AFolderAndItsFileNameTheSameArchive) {
    const auto file = locateSqliteArchive("/srv/demo/archive.sqlite");
    EXPECT_EQ(file.database, "/srv/demo/archive.sqlite");
    EXPECT_EQ(file.dataFolder, "/srv/demo/data");
    const auto bare = locateSqliteArchive("archive.sqlite");
    EXPECT_EQ(bare.dataFolder, "./data");
}

TEST(UndoublePercent, TurnsPairsIntoSingleSigns) {
    EXPECT_EQ(undoublePercent("m.Timestamp %% 86400"), "m.Timestamp % 86400");
    EXPECT_EQ(undoublePercent("LIKE '%%abc%%'"), "LIKE '%abc%'");
    EXPECT_EQ(undoublePercent("%%%"), "%%");
    EXPECT_EQ(undoublePercent("%%%%"), "%%");
    EXPECT_EQ(undoublePercent("50%"), "50%");
    EXPECT_EQ(undoublePercent(""), "");
}

namespace {

struct Sunk {
    std::vector<size_t> sizes;
    std::vector<bool> more;
};

Sunk batch(size_t rows, size_t size) {
    Sunk s;
    const RowSink sink = [&](std::vector<Row>&& r, bool more) {
        s.sizes.push_back(r.size());
        s.more.push_back(more);
        return true;
    };
    BatchCollector c(size, sink);
    for (size_t i = 0; i < rows; ++i)
        EXPECT_TRUE(c.add(Row{{"n", std::to_string(i)}}));
    EXPECT_TRUE(c.finish());
    return s;
}

} // namespace

TEST(BatchCollector, HoldsTheLastFullBatchUntilTheEndIsKnown) {
    auto s = batch(64, 32);
    EXPECT_EQ(s.sizes, (std::vector<size_t>{32, 32}));
    EXPECT_EQ(s.more, (std::vector<bool>{true, false}));
    s = batch(65, 32);
    EXPECT_EQ(s.sizes, (std::vector<size_t>{32, 32, 1}));
    EXPECT_EQ(s.more, (std::vector<bool>{true, true, false}));
    s = batch(0, 32);
    EXPECT_EQ(s.sizes, (std::vector<size_t>{0}));
    EXPECT_EQ(s.more, (std::vector<bool>{false}));
    s = batch(3, 0); // a zero size means one row a batch
    EXPECT_EQ(s.sizes, (std::vector<size_t>{1, 1, 1}));
}

TEST(BatchCollector, AReceiverThatRefusesStopsTheCollection) {
    int calls = 0;
    const RowSink sink = [&](std::vector<Row>&&, bool) { return ++calls < 2; };
    BatchCollector c(2, sink);
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i)
        ok = c.add(Row{});
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 2);
}

TEST(SearchReporter, ReportsEveryHundredRecordsAndAtTheEnd) {
    std::vector<uint32_t> counts;
    std::vector<uint32_t> found;
    const SearchProgress progress = [&](uint32_t n, std::vector<uint32_t>&& ids) {
        counts.push_back(n);
        found.insert(found.end(), ids.begin(), ids.end());
        return true;
    };
    SearchReporter r(250, progress);
    for (uint32_t i = 1; i <= 250; ++i)
        ASSERT_TRUE(r.searched(i, i % 50 == 0));
    ASSERT_TRUE(r.finish());
    ASSERT_GE(counts.size(), 3u);
    EXPECT_EQ(counts.back(), 250u);
    uint32_t prev = 0;
    for (uint32_t c : counts) {
        EXPECT_LE(c - prev, 100u);
        prev = c;
    }
    EXPECT_EQ(found, (std::vector<uint32_t>{50, 100, 150, 200, 250}));
}

TEST(SearchReporter, ExactlyOneFinalReportWhenTheLastOneWasAtTheEnd) {
    std::vector<uint32_t> counts;
    const SearchProgress progress = [&](uint32_t n, std::vector<uint32_t>&&) {
        counts.push_back(n);
        return true;
    };
    SearchReporter r(100, progress);
    for (uint32_t i = 0; i < 100; ++i)
        r.searched(i, false);
    r.finish();
    EXPECT_EQ(counts.back(), 100u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 100u), 1);
}

TEST(CancelToken, WakesAWaiter) {
    CancelToken t;
    EXPECT_FALSE(t.waitFor(std::chrono::milliseconds(1)));
    std::thread th([&] { t.cancel(); });
    EXPECT_TRUE(t.waitFor(std::chrono::seconds(60)));
    th.join();
    EXPECT_TRUE(t.cancelled());
}

TEST(DataPieces, PieceSizesAreBounded) {
    EXPECT_EQ(clampPieceSize(0), kDefaultPieceSize);
    EXPECT_EQ(clampPieceSize(100), 100u);
    EXPECT_EQ(clampPieceSize(size_t{1} << 40), kMaxPieceSize);
    CancelToken cancel;
    std::vector<size_t> sizes;
    const DataSink sink = [&](const uint8_t*, size_t n) {
        sizes.push_back(n);
        return true;
    };
    EXPECT_TRUE(sendPieces(std::string(10, 'x'), 4, sink, cancel).ok());
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
}

TEST(DataFiles, OnlyPlainContentNamesAreAccepted) {
    EXPECT_TRUE(isSafeFileName("0123456789abcdef.wav"));
    for (const char* bad : {"../etc/passwd", "a/b.wav", ".hidden", "", "ab", "x\\y.pdf"})
        EXPECT_FALSE(isSafeFileName(bad)) << bad;
}
