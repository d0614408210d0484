// Storage layer of the reference archive server: one archive database
// (SQLite file plus data folder, or a MariaDB/MySQL database) behind a small
// interface that the protocol side calls once per client job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vqarchive {

// Outcome of a store call. The numbers are those of the protocol's error
// codes so that the server can pass them on unchanged.
enum class StoreCode : int32_t {
    success = 0,
    sqlError = 2,   // the database refused the statement
    dbFailed = 3,   // the database could not be reached or broke down
    readFailed = 4, // a record's data is missing
    cancelled = 5,
};

struct StoreResult {
    StoreCode code = StoreCode::success;
    std::string message; // the database's own text on failure, else empty

    bool ok() const { return code == StoreCode::success; }
    static StoreResult success() { return {}; }
    static StoreResult failure(StoreCode c, std::string m) { return {c, std::move(m)}; }
};

// Cancellation shared between the job running a store call and whoever
// wants it stopped (a CancelOperation request, server shutdown).
class CancelToken {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Waits up to `timeout` for cancellation; returns whether it happened.
    bool waitFor(std::chrono::milliseconds timeout) const;

private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

struct Column {
    std::string name;
    std::string value; // SQL NULL comes out as the empty text
};
using Row = std::vector<Column>;

// Receives one batch of rows; `hasMore` is false on the last batch of a
// successful statement. Returning false stops the statement (the client has
// gone away); execute then reports `cancelled`.
using RowSink = std::function<bool(std::vector<Row>&& rows, bool hasMore)>;

// Receives the next piece of a record's data; returning false stops.
using DataSink = std::function<bool(const uint8_t* data, size_t size)>;

// Search progress: the number of records searched so far and the ids found
// since the previous call. Returning false stops the search.
using SearchProgress = std::function<bool(uint32_t searched, std::vector<uint32_t>&& found)>;

struct StoreStatus {
    bool reachable = false;
    std::string message; // "ready" style text, or the database's error
};

// What deleteRecords removed.
struct DeleteResult {
    StoreResult result;
    uint32_t records = 0; // media rows removed
    uint32_t files = 0;   // data files or blobs no longer used by any record
};

// Search cadence: a progress report at least this often, counted in time
// and in records, whichever comes first.
constexpr std::chrono::milliseconds kSearchReportInterval{200};
constexpr uint32_t kSearchReportRecords = 100;

class ArchiveStore {
public:
    virtual ~ArchiveStore() = default;

    // Opens an archive: a folder made by the demo generator, an SQLite file,
    // or "mysql://user:password@host:port/database". Throws StoreError when
    // the address is malformed or the SQLite file does not exist; an
    // unreachable MariaDB server is not an error here but shows in status().
    static std::unique_ptr<ArchiveStore> open(const std::string& archive);

    // The SQL dialect number the viewer expands its macros for: 3 for SQLite,
    // 2 for MariaDB.
    virtual int serverType() const = 0;

    // A description without secrets, for logs.
    virtual std::string describe() const = 0;

    virtual StoreStatus status() = 0;

    // What an operator should know of a reachable archive that serves
    // slower than it could, and why; empty when nothing. Asked after
    // status().
    virtual std::string notice() const { return {}; }

    // Runs client SQL on a connection that cannot write. Rows reach `sink` in
    // batches of at most `batchSize` (at least 1) rows, columns in statement
    // order. On failure or cancellation the sink has not seen hasMore=false
    // and the result says why.
    virtual StoreResult execute(const std::string& sql, size_t batchSize, const RowSink& sink,
                                const CancelToken& cancel) = 0;

    // Streams a record's data in pieces of at most `pieceSize` bytes:
    // recordings and voice mail as audio files, faxes as documents, instant
    // messages and web chats as their UTF-8 text, CAD records as their call's
    // name/value lines. A record without data gives `readFailed`.
    virtual StoreResult readData(uint32_t mediaId, size_t pieceSize, const DataSink& sink,
                                 const CancelToken& cancel) = 0;

    // Case-insensitive search of the instant-message texts of `ids` for the
    // phrases: all of them (allOf) or any. Progress follows the cadence
    // above; the last report's count equals ids.size() unless the search
    // stopped early.
    virtual StoreResult searchText(const std::vector<uint32_t>& ids,
                                   const std::vector<std::string>& phrases, bool allOf,
                                   const SearchProgress& progress, const CancelToken& cancel) = 0;

    // Removes the records, their participants, texts and, once nothing else
    // refers to them, their call attached data and data files.
    virtual DeleteResult deleteRecords(const std::vector<uint32_t>& ids) = 0;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parts of a "mysql://user:password@host:port/database" address. The user
// and password may hold %XX escapes for characters such as '@' or ':'.
struct MysqlAddress {
    std::string user;
    std::string password;
    std::string host;
    unsigned port = 3306;
    std::string database;
    // The account client statements run on ("?reader=USER:PASSWORD" after
    // the database); empty: the account above. Either must be able to do
    // no more than read.
    std::string readerUser;
    std::string readerPassword;

    // Throws StoreError naming what is wrong.
    static MysqlAddress parse(const std::string& url);
    // The address with the password masked, for logs.
    std::string redacted() const;
};

bool isMysqlUrl(const std::string& archive);

// Where an archive path puts its SQLite database and its data folder.
struct SqliteLocation {
    std::string database;   // the SQLite file
    std::string dataFolder; // "data" beside it
};
SqliteLocation locateSqliteArchive(const std::string& path);

// SQLite's statements from the viewer double every percent sign.
std::string undoublePercent(const std::string& sql);

} // namespace vqarchive
