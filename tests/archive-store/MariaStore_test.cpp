// The MariaDB backend against the server of the test run: the shared store
// contract plus MariaDB's own safeguards.
#define STORE_SUITE MariaStore
#include "StoreContract.h"

#include "ArchiveWriter.h"
#include "Prng.h"

namespace {

class MariaBackend : public vqtest::TestBackend {
public:
    std::string target() const override { return db_.url(); }
    int serverType() const override { return 2; }
    bool dataFileExists(const std::string& filename) override {
        auto store = vqarchive::ArchiveStore::open(db_.url());
        return vqtest::scalar(*store, "SELECT COUNT(*) FROM media_files WHERE filename = '" +
                                          filename + "'") == "1";
    }

    void runAsOwner(const std::string& sql) override { db_.run(sql); }
    std::set<std::string> schemaNames() override {
        auto store = vqarchive::ArchiveStore::open(db_.url());
        std::set<std::string> out;
        for (const auto& row : vqtest::query(*store, "SELECT INDEX_NAME FROM information_schema."
                                                     "STATISTICS WHERE TABLE_SCHEMA = DATABASE()"))
            out.insert(row[0]);
        return out;
    }

    const vqtest::TempMysqlDatabase& db() const { return db_; }

private:
    vqtest::TempMysqlDatabase db_;
};

} // namespace

std::unique_ptr<vqtest::TestBackend> makeTestBackend() {
    if (!vqtest::mysqlConfigured()) {
        if (vqtest::mysqlRequired())
            ADD_FAILURE() << "VQ_REQUIRE_MYSQL=1 but VQ_MYSQL_URL is not set";
        return nullptr;
    }
    return std::make_unique<MariaBackend>();
}

TEST_F(MariaStore, StatementsOutsideAnyTransactionAreRefused) {
    for (const char* sql : {"SET SESSION TRANSACTION READ WRITE", "KILL 1", "FLUSH TABLES",
                            "/*!DELETE FROM media*/", "CALL nothing()"}) {
        Collected c;
        EXPECT_EQ(collect(*store_, sql, c).code, StoreCode::sqlError) << sql;
    }
    EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM media WHERE Media_ID = 1"), "1");
}

TEST_F(MariaStore, OnlyOneStatementRunsPerRequest) {
    Collected c;
    EXPECT_EQ(collect(*store_, "SELECT 1; DELETE FROM media", c).code, StoreCode::sqlError);
    EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM media WHERE Media_ID = 1"), "1");
}

TEST_F(MariaStore, ARecordWhoseBlobVanishedGivesReadFailed) {
    static_cast<MariaBackend&>(*backend_).db().run("DELETE FROM media_files WHERE filename = '" +
                                                   known_.fileB + "'");
    std::vector<uint8_t> got;
    const auto r = vqtest::download(*store_, 8, got);
    EXPECT_EQ(r.code, StoreCode::readFailed);
    EXPECT_NE(r.message.find(known_.fileB), std::string::npos) << r.message;
}

TEST_F(MariaStore, LargeDataStreamsAcrossTheSliceBoundary) {
    // Bigger than one 1 MiB read slice of the backend.
    std::vector<uint8_t> big(2 * 1024 * 1024 + 12345);
    vqarchive::Prng rng(5);
    for (auto& b : big)
        b = static_cast<uint8_t>(rng.next());
    {
        auto w = vqarchive::createArchiveWriter(backend_->target(), true);
        vqarchive::MediaRecord m;
        m.id = 1;
        m.type = "fax";
        m.timestamp = 1;
        m.filename = "big.pdf";
        m.dataSize = static_cast<int64_t>(big.size());
        w->addMedia(m);
        w->addFile("big.pdf", big);
        w->commit();
    }
    std::vector<uint8_t> got;
    ASSERT_TRUE(vqtest::download(*store_, 1, got, 65536).ok());
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(MariaStore, CancellationStopsASleepingStatement) {
    vqarchive::CancelToken cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.cancel();
    });
    int batches = 0;
    const auto r = store_->execute(
        "SELECT SLEEP(60)", 32,
        [&](std::vector<vqarchive::Row>&&, bool) { return ++batches, true; }, cancel);
    canceller.join();
    EXPECT_EQ(r.code, StoreCode::cancelled) << r.message;
    EXPECT_EQ(batches, 0);
}

TEST(MariaStoreUnreachable, AnUnreachableServerShowsInStatusAndCalls) {
    // Port 1 on loopback: nothing listens there.
    auto store = vqarchive::ArchiveStore::open("mysql://vq:secret@127.0.0.1:1/vqarchive");
    EXPECT_EQ(store->serverType(), 2);
    const auto s = store->status();
    EXPECT_FALSE(s.reachable);
    EXPECT_FALSE(s.message.empty());
    EXPECT_EQ(store->describe().find("secret"), std::string::npos) << "no password in logs";
    vqtest::Collected c;
    EXPECT_EQ(vqtest::collect(*store, "SELECT 1", c).code, vqarchive::StoreCode::dbFailed);
    std::vector<uint8_t> got;
    EXPECT_EQ(vqtest::download(*store, 1, got).code, vqarchive::StoreCode::dbFailed);
    EXPECT_EQ(store->deleteRecords({1}).result.code, vqarchive::StoreCode::dbFailed);
}

TEST_F(MariaStore, ClientStatementsRunOnAnAccountThatCanOnlyRead) {
    // The reader account may not touch the server's files...
    EXPECT_EQ(scalar(*store_, "SELECT LOAD_FILE('/etc/hostname')"), "");
    Collected c;
    EXPECT_EQ(collect(*store_, "SELECT 1 INTO OUTFILE '/tmp/vq_outfile'", c).code,
              StoreCode::sqlError);
    // ...but reads the archive.
    EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM users"), "3");
}

TEST_F(MariaStore, AnAccountThatMayDoMoreThanReadServesNoClientStatements) {
    // The same archive through the administrator's account alone.
    std::string url = backend_->target();
    url = url.substr(0, url.find('?'));
    ASSERT_NE(url, backend_->target()) << "the test run's address has no reader account";
    auto admin = vqarchive::ArchiveStore::open(url);
    Collected c;
    const auto r = collect(*admin, "SELECT COUNT(*) FROM users", c);
    EXPECT_EQ(r.code, StoreCode::dbFailed);
    EXPECT_NE(r.message.find("may do more than read"), std::string::npos) << r.message;
    EXPECT_TRUE(c.rows().empty());
    // Its own work (downloads, status) is not a client statement.
    EXPECT_TRUE(admin->status().reachable);
}

TEST_F(MariaStore, AnAccountThatMayNotMakeTheDayTableServesSpansAndSaysWhy) {
    backend_->runAsOwner("DROP TABLE media_days");
    // The reader account as the server's own too: it may only read.
    const std::string url = backend_->target();
    const std::string reader = url.substr(url.find("?reader=") + 8);
    const std::string at = url.substr(url.find('@'), url.find('?') - url.find('@'));
    auto store = vqarchive::ArchiveStore::open("mysql://" + reader + at + "?reader=" + reader);
    ASSERT_TRUE(store->status().reachable);
    EXPECT_NE(store->notice().find("TRIGGER privileges"), std::string::npos) << store->notice();
    EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM media AS m WHERE m.Timestamp > 0 AND "
                             "m.Timestamp BETWEEN 0 AND 4000000000"),
              scalar(*store_, "SELECT COUNT(*) FROM media"));
    ASSERT_TRUE(store_->status().reachable);
    EXPECT_EQ(store_->notice(), "");
}

TEST(MariaStoreAddress, ReaderAccountIsPartOfTheAddress) {
    const auto a = vqarchive::MysqlAddress::parse(
        "mysql://admin:s3cret@db.example:3307/archive?reader=look:only%21");
    EXPECT_EQ(a.database, "archive");
    EXPECT_EQ(a.readerUser, "look");
    EXPECT_EQ(a.readerPassword, "only!");
    EXPECT_EQ(a.redacted(), "mysql://admin:***@db.example:3307/archive?reader=look:***");
    EXPECT_THROW(vqarchive::MysqlAddress::parse("mysql://a:b@h/db?writer=x:y"),
                 vqarchive::StoreError);
    EXPECT_THROW(vqarchive::MysqlAddress::parse("mysql://a:b@h/db?reader="), vqarchive::StoreError);
}
