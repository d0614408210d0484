#include "ArchiveStore.h"

#include "ArchiveWriter.h"
#include "MariaStore.h"
#include "SqliteStore.h"
#include "StoreCommon.h"

#include <algorithm>
#include <cctype>

namespace vqarchive {

void CancelToken::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool CancelToken::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return cancelled(); });
}

bool isMysqlUrl(const std::string& archive) {
    return archive.rfind("mysql://", 0) == 0;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s, const char* what) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size())
            throw StoreError(std::string("bad %-escape in the ") + what + " of the address");
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            throw StoreError(std::string("bad %-escape in the ") + what + " of the address");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace

MysqlAddress MysqlAddress::parse(const std::string& url) {
    const std::string scheme = "mysql://";
    if (!isMysqlUrl(url))
        throw StoreError("a database address starts with mysql://");
    std::string rest = url.substr(scheme.size());
    MysqlAddress a;
    // The last '@' separates the credentials: a raw '@' in the password is
    // then still read correctly.
    const size_t at = rest.rfind('@');
    if (at == std::string::npos)
        throw StoreError("the database address needs user@host (mysql://user:password@host:port/"
                         "database)");
    const std::string credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = credentials.find(':');
    a.user = percentDecode(credentials.substr(0, colon), "user");
    if (colon != std::string::npos)
        a.password = percentDecode(credentials.substr(colon + 1), "password");
    if (a.user.empty())
        throw StoreError("the database address has no user name");
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size())
        throw StoreError("the database address has no database name (…/database)");
    a.database = rest.substr(slash + 1);
    const size_t query = a.database.find('?');
    if (query != std::string::npos) {
        const std::string parameter = a.database.substr(query + 1);
        a.database = a.database.substr(0, query);
        const std::string key = "reader=";
        if (parameter.rfind(key, 0) != 0)
            throw StoreError("the database address knows only the parameter ?reader=USER:PASSWORD");
        const std::string reader = parameter.substr(key.size());
        const size_t readerColon = reader.find(':');
        a.readerUser = percentDecode(reader.substr(0, readerColon), "reader user");
        if (readerColon != std::string::npos)
            a.readerPassword = percentDecode(reader.substr(readerColon + 1), "reader password");
        if (a.readerUser.empty())
            throw StoreError("the reader account has no user name");
        if (a.database.empty())
            throw StoreError("the database address has no database name (…/database)");
    }
    if (a.database.find_first_of("/?#") != std::string::npos)
        throw StoreError("the database name may not contain '/', '?' or '#'");
    std::string hostPort = rest.substr(0, slash);
    const size_t portColon = hostPort.rfind(':');
    if (portColon != std::string::npos) {
        const std::string port = hostPort.substr(portColon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            throw StoreError("the database port must be a number from 1 to 65535");
        const unsigned long p = std::stoul(port);
        if (p < 1 || p > 65535)
            throw StoreError("the database port must be a number from 1 to 65535");
        a.port = static_cast<unsigned>(p);
        hostPort = hostPort.substr(0, portColon);
    }
    if (hostPort.empty())
        throw StoreError("the database address has no host");
    a.host = hostPort;
    return a;
}

std::string MysqlAddress::redacted() const {
    return "mysql://" + user + (password.empty() ? "" : ":***") + "@" + host + ":" +
           std::to_string(port) + "/" + database +
           (readerUser.empty() ? ""
                               : "?reader=" + readerUser + (readerPassword.empty() ? "" : ":***"));
}

std::string undoublePercent(const std::string& sql) {
    std::string out;
    out.reserve(sql.size());
    for (size_t i = 0; i < sql.size(); ++i) {
        out += sql[i];
        if (sql[i] == '%' && i + 1 < sql.size() && sql[i + 1] == '%')
            ++i;
    }
    return out;
}

std::unique_ptr<ArchiveStore> ArchiveStore::open(const std::string& archive) {
    if (archive.empty())
        throw StoreError("no archive given");
    if (isMysqlUrl(archive))
        return openMariaStore(MysqlAddress::parse(archive));
    return openSqliteStore(archive);
}

std::unique_ptr<ArchiveWriter> createArchiveWriter(const std::string& target, bool replace) {
    if (target.empty())
        throw StoreError("no target folder given");
    if (isMysqlUrl(target))
        return createMariaWriter(target, replace);
    return createSqliteWriter(target, replace);
}

// ---------------------------------------------------------------------------

size_t clampPieceSize(size_t requested) {
    if (requested == 0)
        return kDefaultPieceSize;
    return std::min(requested, kMaxPieceSize);
}

BatchCollector::BatchCollector(size_t batchSize, const RowSink& sink)
    : batchSize_(std::max<size_t>(1, batchSize)), sink_(sink) {}

bool BatchCollector::add(Row&& row) {
    if (holding_) {
        // A row after a full batch: that batch was not the last one.
        holding_ = false;
        if (!sink_(std::move(held_), true))
            return false;
        held_.clear();
    }
    current_.push_back(std::move(row));
    if (current_.size() == batchSize_) {
        held_ = std::move(current_);
        current_.clear();
        holding_ = true;
    }
    return true;
}

bool BatchCollector::finish() {
    if (holding_) {
        holding_ = false;
        return sink_(std::move(held_), false);
    }
    return sink_(std::move(current_), false);
}

SearchReporter::SearchReporter(uint32_t total, const SearchProgress& progress)
    : total_(total), progress_(progress), last_(std::chrono::steady_clock::now()) {}

bool SearchReporter::searched(uint32_t id, bool found) {
    ++searched_;
    if (found)
        found_.push_back(id);
    if (searched_ - reportedAt_ >= kSearchReportRecords ||
        std::chrono::steady_clock::now() - last_ >= kSearchReportInterval)
        return report();
    return true;
}

bool SearchReporter::finish() {
    // The job ends with a report whose count equals the records sent, also
    // when there were none.
    if (reportedOnce_ && reportedAt_ == searched_ && found_.empty() && searched_ == total_)
        return true;
    return report();
}

bool SearchReporter::report() {
    reportedOnce_ = true;
    reportedAt_ = searched_;
    last_ = std::chrono::steady_clock::now();
    std::vector<uint32_t> found;
    found.swap(found_);
    return progress_(searched_, std::move(found));
}

DataKind dataKindOf(const std::string& mediaType) {
    if (mediaType == "im" || mediaType == "webchat")
        return DataKind::text;
    if (mediaType == "cad")
        return DataKind::cad;
    if (mediaType == "callrec" || mediaType == "vm" || mediaType == "fax")
        return DataKind::file;
    return DataKind::none;
}

std::string cadText(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out;
    for (const auto& [name, value] : items)
        out += name + ": " + value + "\n";
    return out;
}

StoreResult sendPieces(const std::string& data, size_t pieceSize, const DataSink& sink,
                       const CancelToken& cancel) {
    pieceSize = clampPieceSize(pieceSize);
    for (size_t off = 0; off < data.size(); off += pieceSize) {
        if (cancel.cancelled())
            return StoreResult::failure(StoreCode::cancelled, "cancelled");
        const size_t n = std::min(pieceSize, data.size() - off);
        if (!sink(reinterpret_cast<const uint8_t*>(data.data()) + off, n))
            return StoreResult::failure(StoreCode::cancelled, "stopped by the receiver");
    }
    return StoreResult::success();
}

StoreResult missingRecord(uint32_t mediaId) {
    return StoreResult::failure(StoreCode::readFailed,
                                "record " + std::to_string(mediaId) + " does not exist");
}

StoreResult missingData(uint32_t mediaId, const std::string& why) {
    return StoreResult::failure(StoreCode::readFailed,
                                "no data for record " + std::to_string(mediaId) + ": " + why);
}

bool isSafeFileName(const std::string& name) {
    if (name.size() < 3 || name.size() > 128 || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool onlyBlanksAndSemicolons(const char* text) {
    for (; *text; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text)) && *text != ';')
            return false;
    return true;
}

} // namespace vqarchive
