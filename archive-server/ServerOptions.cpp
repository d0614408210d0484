#include "ServerOptions.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace vqarchive {

namespace {

constexpr uint32_t kMaxDemoRecords = 100'000'000;
constexpr uint32_t kMaxDemoDays = 36'500;

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

// "250" and "250ms" are milliseconds, "10s" seconds, "5min" minutes, "2h" hours.
bool parseDurationMs(const std::string& text, uint64_t& ms) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    const std::string unit = text.substr(digits);
    uint64_t scale = 0;
    if (unit.empty() || unit == "ms")
        scale = 1;
    else if (unit == "s")
        scale = 1000;
    else if (unit == "min")
        scale = 60 * 1000;
    else if (unit == "h")
        scale = 60 * 60 * 1000;
    else
        return false;
    uint64_t n = 0;
    // The bound keeps n * scale far from overflowing.
    if (!parseUnsigned(text.substr(0, digits), 1'000'000'000'000ull, n))
        return false;
    ms = n * scale;
    return true;
}

// The shortest exact form of a duration, as parseDurationMs reads it.
std::string durationText(uint32_t ms) {
    if (ms != 0 && ms % 3600000 == 0)
        return std::to_string(ms / 3600000) + "h";
    if (ms != 0 && ms % 60000 == 0)
        return std::to_string(ms / 60000) + "min";
    if (ms != 0 && ms % 1000 == 0)
        return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

// The serving options that take a value; Parser::serveOption reads them.
constexpr const char* kServeValueOptions[] = {
    "--port",
    "-p",
    "--listen",
    "--password",
    "--password-file",
    "--batch-size",
    "--piece-size",
    "--handshake-timeout",
    "--idle-timeout",
    "--request-timeout",
    "--write-timeout",
    "--max-connections",
    "--max-request-bytes",
    "--max-queued-jobs",
    "--fault-initialize-error",
    "--fault-close-back-after",
    "--fault-batch-delay",
};

bool isServeValueOption(const std::string& name) {
    for (const char* known : kServeValueOptions)
        if (name == known)
            return true;
    return false;
}

struct Parser {
    explicit Parser(const std::vector<std::string>& a) : args(a) {}

    const std::vector<std::string>& args;
    size_t i = 0;
    ParsedOptions result;
    bool serveFlag = false; // a serving option was given
    bool demoFlag = false;  // a --create-demo option was given
    bool passwordGiven = false;
    std::string firstServeFlag, firstDemoFlag;

    bool fail(std::string message) {
        result.ok = false;
        result.error = std::move(message);
        return false;
    }

    // The value of "--name value" or "--name=value".
    bool value(const std::string& name, const std::string& inlineValue, bool hasInline,
               std::string& out) {
        if (hasInline) {
            out = inlineValue;
            return true;
        }
        if (i + 1 >= args.size())
            return fail("option " + name + " needs a value");
        out = args[++i];
        return true;
    }

    bool count(const std::string& name, const std::string& v, uint32_t min, uint32_t max,
               uint32_t& out) {
        uint64_t n = 0;
        if (!parseUnsigned(v, max, n) || n < min)
            return fail("bad value '" + v + "' for " + name + ": expected a number from " +
                        std::to_string(min) + " to " + std::to_string(max));
        out = static_cast<uint32_t>(n);
        return true;
    }

    bool duration(const std::string& name, const std::string& v, uint32_t minMs, uint32_t maxMs,
                  uint32_t& out) {
        uint64_t ms = 0;
        if (!parseDurationMs(v, ms) || ms < minMs || ms > maxMs)
            return fail("bad value '" + v + "' for " + name +
                        ": expected a time such as 500ms, 10s, 5min or 1h, from " +
                        durationText(minMs) + " to " + durationText(maxMs));
        out = static_cast<uint32_t>(ms);
        return true;
    }

    void noteServe(const std::string& name) {
        if (!serveFlag)
            firstServeFlag = name;
        serveFlag = true;
    }
    void noteDemo(const std::string& name) {
        if (!demoFlag)
            firstDemoFlag = name;
        demoFlag = true;
    }

    // One serving option with a value (a name from kServeValueOptions).
    bool serveOption(const std::string& name, const std::string& v) {
        ServerConfig& c = result.options.server;
        if (name == "--port" || name == "-p") {
            uint64_t port = 0;
            if (!parseUnsigned(v, 65535, port))
                return fail("bad port '" + v +
                            "': expected a number from 0 to 65535 (0: any free port)");
            c.port = static_cast<uint16_t>(port);
        } else if (name == "--listen") {
            in_addr addr{};
            if (inet_pton(AF_INET, v.c_str(), &addr) != 1)
                return fail("bad listen address '" + v +
                            "': expected an IPv4 address such as 127.0.0.1");
            c.listenAddress = v;
        } else if (name == "--password" || name == "--password-file") {
            if (passwordGiven)
                return fail("give the password once, with --password or --password-file");
            passwordGiven = true;
            if (name == "--password") {
                c.password = v;
            } else {
                if (v.empty())
                    return fail("option --password-file needs a file name");
                result.options.passwordFile = v;
            }
        } else if (name == "--batch-size") {
            return count(name, v, 1, ServerConfig{}.batchSize, c.batchSize);
        } else if (name == "--piece-size") {
            return count(name, v, 1, kMaxPieceBytes, c.pieceSize);
        } else if (name == "--handshake-timeout") {
            return duration(name, v, 1, kMaxTimeoutMs, c.handshakeTimeoutMs);
        } else if (name == "--idle-timeout") {
            return duration(name, v, 1, kMaxTimeoutMs, c.idleTimeoutMs);
        } else if (name == "--request-timeout") {
            return duration(name, v, 1, kMaxTimeoutMs, c.requestTimeoutMs);
        } else if (name == "--write-timeout") {
            return duration(name, v, 1, kMaxTimeoutMs, c.writeTimeoutMs);
        } else if (name == "--max-connections") {
            return count(name, v, 1, kMaxConnectionsLimit, c.maxConnections);
        } else if (name == "--max-request-bytes") {
            return count(name, v, kMinRequestBytes, kMaxRequestBytesLimit, c.maxRequestBytes);
        } else if (name == "--max-queued-jobs") {
            return count(name, v, 0, kMaxQueuedJobsLimit, c.maxQueuedJobs);
        } else if (name == "--fault-initialize-error") {
            if (v.empty())
                return fail("option --fault-initialize-error needs a text");
            c.faults.initializeError = v;
        } else if (name == "--fault-close-back-after") {
            return count(name, v, 1, std::numeric_limits<uint32_t>::max(),
                         c.faults.closeBackAfterCalls);
        } else if (name == "--fault-batch-delay") {
            return duration(name, v, 1, kMaxBatchDelayMs, c.faults.batchDelayMs);
        }
        return true;
    }

    bool run() {
        ServerOptions& o = result.options;
        bool help = false;
        bool version = false;
        bool endOfOptions = false;
        std::vector<std::string> positional;
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
                positional.push_back(arg);
                continue;
            }
            if (arg == "--") {
                endOfOptions = true;
                continue;
            }
            std::string name = arg, inlineValue;
            bool hasInline = false;
            if (const size_t eq = arg.find('=');
                arg.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
            std::string v;
            if (name == "--help" || name == "-h") {
                if (hasInline)
                    return fail("option --help takes no value");
                help = true;
            } else if (name == "--version") {
                if (hasInline)
                    return fail("option --version takes no value");
                version = true;
            } else if (name == "--any-back-address") {
                if (hasInline)
                    return fail("option --any-back-address takes no value");
                o.server.backToPeerOnly = false;
                noteServe(name);
            } else if (name == "--create-demo") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                if (v.empty())
                    return fail("option --create-demo needs a folder or a mysql:// address");
                if (o.mode == RunMode::createDemo)
                    return fail("option --create-demo given twice");
                o.mode = RunMode::createDemo;
                o.demoTarget = v;
            } else if (name == "--seed") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                if (!parseUnsigned(v, std::numeric_limits<uint64_t>::max(), o.seed))
                    return fail("bad seed '" + v + "': expected a whole number");
                noteDemo(name);
            } else if (name == "--records") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                uint64_t n = 0;
                if (!parseUnsigned(v, kMaxDemoRecords, n) || n == 0)
                    return fail("bad record count '" + v + "': expected a number from 1 to " +
                                std::to_string(kMaxDemoRecords));
                o.records = static_cast<uint32_t>(n);
                noteDemo(name);
            } else if (name == "--end-time") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                uint64_t t = 0;
                if (!parseUnsigned(v, 253402300799ull, t) || t < 86400 * 90)
                    return fail("bad end time '" + v + "': expected seconds since 1970");
                o.endTime = static_cast<int64_t>(t);
                noteDemo(name);
            } else if (name == "--span") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                uint64_t days = 0;
                if (!parseUnsigned(v, kMaxDemoDays, days) || days == 0)
                    return fail("bad time span '" + v + "': expected days from 1 to " +
                                std::to_string(kMaxDemoDays));
                o.days = static_cast<uint32_t>(days);
                noteDemo(name);
            } else if (name == "--long-recording") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                uint64_t mb = 0;
                if (!parseUnsigned(v, 4096, mb) || mb == 0)
                    return fail("bad long recording size '" + v +
                                "': expected megabytes from 1 to 4096");
                o.longRecordingMb = static_cast<uint32_t>(mb);
                noteDemo(name);
            } else if (name == "--replace") {
                if (hasInline)
                    return fail("option --replace takes no value");
                o.replace = true;
                noteDemo(name);
            } else {
                if (!isServeValueOption(name))
                    return fail("unknown option '" + arg + "'");
                if (!value(name, inlineValue, hasInline, v) || !serveOption(name, v))
                    return false;
                noteServe(name);
            }
        }
        // Either question is answered whatever else the line holds, the
        // usage first: it also tells what --version does.
        if (help || version) {
            o.mode = help ? RunMode::help : RunMode::version;
            result.ok = true;
            return true;
        }
        if (o.mode == RunMode::createDemo) {
            if (serveFlag)
                return fail("option " + firstServeFlag + " applies only when serving an archive");
            if (!positional.empty())
                return fail("unexpected argument '" + positional.front() + "' with --create-demo");
        } else {
            if (demoFlag)
                return fail("option " + firstDemoFlag + " applies only with --create-demo");
            if (positional.empty())
                return fail("no archive given");
            if (positional.size() > 1)
                return fail("more than one archive given ('" + positional[0] + "', '" +
                            positional[1] + "')");
            if (positional[0].empty())
                return fail("the archive name is empty");
            o.archive = positional[0];
        }
        result.ok = true;
        return true;
    }
};

} // namespace

ParsedOptions parseServerOptions(const std::vector<std::string>& args) {
    Parser p(args);
    p.run();
    return p.result;
}

bool readPasswordFile(const std::string& path, std::string& password, std::string& error) {
    // A folder opens like a file and then reads as empty, which would
    // mislead.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        error = "the password file '" + path + "' is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file '" + path + "': " + std::strerror(errno);
        return false;
    }
    // One byte more than allowed tells a file that is too large.
    std::string text(kMaxPasswordFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        error = "cannot read the password file '" + path + "'";
        return false;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxPasswordFileBytes) {
        error = "the password file '" + path + "' is larger than " +
                std::to_string(kMaxPasswordFileBytes) + " bytes";
        return false;
    }
    if (text.empty()) {
        error = "the password file '" + path + "' is empty";
        return false;
    }
    const size_t end = text.find('\n');
    password = text.substr(0, end);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}

std::string usageText() {
    const ServerConfig d;
    const auto ms = [](uint32_t v) { return durationText(v); };
    return "Usage:\n"
           "  vqarchived [serving options] ARCHIVE\n"
           "  vqarchived --create-demo TARGET [--seed N] [--records N] [--span DAYS] "
           "[--end-time T] [--long-recording MB] [--replace]\n"
           "  vqarchived --help | --version\n"
           "\n"
           "Serves an archive to the archive viewer.\n"
           "\n"
           "ARCHIVE is a folder made by --create-demo, an SQLite archive file, or\n"
           "mysql://user:password@host:port/database[?reader=user:password] (MariaDB or\n"
           "MySQL; client statements run on the reader account, which may only SELECT).\n"
           "\n"
           "Once it listens, vqarchived prints one line to standard output:\n"
           "  vqarchived: listening on ADDR:PORT (server type N, archive A)\n"
           "PORT is the port actually bound, which tells scripts the port chosen for\n"
           "--port 0. The log goes to standard error. SIGINT or SIGTERM stops the\n"
           "server: running jobs are cancelled, connections closed, and it exits 0;\n"
           "a second signal during the stop ends it at once with exit code 1.\n"
           "\n"
           "Serving options:\n"
           "  --port P                  TCP port to serve on, 0 for any free port (default " +
           std::to_string(d.port) +
           ")\n"
           "  --listen ADDR             IPv4 address to listen on (default: all local\n"
           "                            addresses)\n"
           "  --password W              password clients must prove (default: the viewer's\n"
           "                            default password)\n"
           "  --password-file F         read the password from the first line of file F,\n"
           "                            which keeps it out of the process list\n"
           "  --batch-size N            rows per result batch, 1 to " +
           std::to_string(d.batchSize) + " (default " + std::to_string(d.batchSize) +
           ")\n"
           "  --piece-size N            bytes per download piece, 1 to " +
           std::to_string(kMaxPieceBytes) + " (default " + std::to_string(d.pieceSize) +
           ")\n"
           "  --handshake-timeout T     time a new connection has to prove the password\n"
           "                            (default " +
           ms(d.handshakeTimeoutMs) +
           ")\n"
           "  --idle-timeout T          a connection with no request and no job for this\n"
           "                            long is closed (default " +
           ms(d.idleTimeoutMs) +
           ")\n"
           "  --request-timeout T       time for the rest of a request to arrive once it\n"
           "                            has begun (default " +
           ms(d.requestTimeoutMs) +
           ")\n"
           "  --write-timeout T         a client that takes longer than this to accept\n"
           "                            data loses its connection (default " +
           ms(d.writeTimeoutMs) +
           ")\n"
           "  --max-connections N       connections served at once, 1 to " +
           std::to_string(kMaxConnectionsLimit) + " (default " + std::to_string(d.maxConnections) +
           ")\n"
           "  --max-request-bytes N     largest request accepted, " +
           std::to_string(kMinRequestBytes) + " to " + std::to_string(kMaxRequestBytesLimit) +
           "\n"
           "                            (default " +
           std::to_string(d.maxRequestBytes) +
           ")\n"
           "  --max-queued-jobs N       jobs of one client that may wait behind its running\n"
           "                            job, 0 to " +
           std::to_string(kMaxQueuedJobsLimit) + " (default " + std::to_string(d.maxQueuedJobs) +
           ")\n"
           "  --any-back-address        connect back to whatever address a client names;\n"
           "                            by default only to the address its connection\n"
           "                            comes from\n"
           "\n"
           "  Times T are milliseconds, or a number with ms, s, min or h (500ms, 10s, 5min),\n"
           "  from 1ms to " +
           ms(kMaxTimeoutMs) +
           ".\n"
           "\n"
           "Fault injection, for testing clients:\n"
           "  --fault-initialize-error TEXT  answer every Initialize with this error\n"
           "  --fault-close-back-after N     close a client's back connection after N\n"
           "                                 result calls\n"
           "  --fault-batch-delay T          wait T before each result call, up to " +
           ms(kMaxBatchDelayMs) +
           "\n"
           "\n"
           "Demo archives:\n"
           "  --create-demo T    build a demo archive in folder T (or a mysql:// address)\n"
           "  --seed N           demo content seed (default 1); the same seed gives the same\n"
           "                     archive\n"
           "  --records N        number of demo records (default 5000)\n"
           "  --long-recording MB  add one call recording of MB megabytes (a WAV file) as\n"
           "                     the last record, for measuring downloads\n"
           "  --span DAYS        the records spread over the DAYS before the end (default 90)\n"
           "  --end-time T       demo records end at T, seconds since 1970 (default: today)\n"
           "  --replace          replace an archive that exists at the target\n"
           "\n"
           "  --help             show this text\n"
           "  --version          print the version and exit\n"
           "\n"
           "Exit codes: 0 success or stopped by a signal, 1 failure (archive missing or\n"
           "unreachable, port cannot be bound, ...), 2 bad command line.\n";
}

} // namespace vqarchive
