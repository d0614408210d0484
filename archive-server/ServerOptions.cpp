#include "ServerOptions.h"

#include <arpa/inet.h>

#include <cctype>
#include <limits>

namespace vqarchive {

namespace {

constexpr uint32_t kMaxDemoRecords = 10'000'000;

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

struct Parser {
    explicit Parser(const std::vector<std::string>& a) : args(a) {}

    const std::vector<std::string>& args;
    size_t i = 0;
    ParsedOptions result;
    bool serveFlag = false; // a serving option was given
    bool demoFlag = false;  // a --create-demo option was given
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

    bool run() {
        ServerOptions& o = result.options;
        bool help = false;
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
            } else if (name == "--port" || name == "-p") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                uint64_t port = 0;
                if (!parseUnsigned(v, 65535, port) || port == 0)
                    return fail("bad port '" + v + "': expected a number from 1 to 65535");
                o.port = static_cast<uint16_t>(port);
                noteServe(name);
            } else if (name == "--listen") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                in_addr addr{};
                if (inet_pton(AF_INET, v.c_str(), &addr) != 1)
                    return fail("bad listen address '" + v +
                                "': expected an IPv4 address such as 127.0.0.1");
                o.listen = v;
                noteServe(name);
            } else if (name == "--password") {
                if (!value(name, inlineValue, hasInline, v))
                    return false;
                o.password = v;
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
            } else if (name == "--replace") {
                if (hasInline)
                    return fail("option --replace takes no value");
                o.replace = true;
                noteDemo(name);
            } else {
                return fail("unknown option '" + arg + "'");
            }
        }
        if (help) {
            o.mode = RunMode::help;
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

std::string usageText() {
    return "Usage:\n"
           "  vqarchived [--port P] [--listen ADDR] [--password W] ARCHIVE\n"
           "  vqarchived --create-demo TARGET [--seed N] [--records N] [--end-time T] "
           "[--replace]\n"
           "  vqarchived --help\n"
           "\n"
           "Serves an archive to the archive viewer.\n"
           "\n"
           "ARCHIVE is a folder made by --create-demo, an SQLite archive file, or\n"
           "mysql://user:password@host:port/database (MariaDB or MySQL).\n"
           "\n"
           "Options:\n"
           "  --port P           TCP port to serve on (default 7456)\n"
           "  --listen ADDR      IPv4 address to listen on (default: all local addresses)\n"
           "  --password W       password clients must prove (default: the viewer's default)\n"
           "  --create-demo T    build a demo archive in folder T (or a mysql:// address)\n"
           "  --seed N           demo content seed (default 1); the same seed gives the same\n"
           "                     archive\n"
           "  --records N        number of demo records (default 5000)\n"
           "  --end-time T       demo records end at T, seconds since 1970 (default: today)\n"
           "  --replace          replace an archive that exists at the target\n"
           "  --help             show this text\n"
           "\n"
           "Exit codes: 0 success, 1 failure, 2 bad command line, 3 serving not available.\n";
}

} // namespace vqarchive
