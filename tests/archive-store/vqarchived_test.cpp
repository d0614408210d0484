// The vqarchived program as an operator runs it: exit codes, messages, the
// "listening on" line, and a clean stop on SIGTERM and SIGINT. What the
// protocol does on the port is tested end to end elsewhere.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds every wait on the program, so that a fault shows as a failure and
// not as a hung test run. Generous: the machine is shared.
constexpr auto kPatience = 60s;

struct RunResult {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a program to its end.
RunResult runTool(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = quoted(program);
    // Appended piece by piece: GCC 12 at -O3 warns falsely (restrict) about
    // prepending a literal to a temporary string.
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quoted(a);
    }
    cmd += " 2>&1";
    RunResult r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe)
        return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        r.output.append(buf.data(), n);
    const int status = pclose(pipe.release());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult vqarchived(const std::vector<std::string>& args) {
    return runTool(VQARCHIVED_PATH, args);
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// vqarchived running in the background: standard output on a pipe, so that
// the test reads the "listening on" line as a script would, and standard
// error in a file, so that a chatty log can never block the program.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& args, const std::string& logPath)
        : logPath_(logPath) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        Fd readEnd(out[0]), writeEnd(out[1]);
        Fd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (log.get() < 0)
            throw std::runtime_error("cannot create " + logPath);
        std::vector<std::string> argv{VQARCHIVED_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec. A test that crashes
            // must not leave its server running.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(writeEnd.get(), STDOUT_FILENO);
            ::dup2(log.get(), STDERR_FILENO);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        stdout_ = std::move(readEnd);
    }
    ~ServerProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The first line of standard output; empty when the program closed its
    // output or ran out of patience first.
    std::string firstLine() {
        const auto deadline = Clock::now() + kPatience;
        while (stdoutText_.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{stdout_.get(), POLLIN, 0};
            const int r = ::poll(&p, 1, 200);
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(stdout_.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            stdoutText_.append(buf, static_cast<size_t>(n));
        }
        const size_t end = stdoutText_.find('\n');
        return end == std::string::npos ? std::string() : stdoutText_.substr(0, end);
    }

    void signal(int sig) const { ::kill(pid_, sig); }

    // The exit code, or -1 when the program died of a signal or did not end
    // in time (it is killed then).
    int waitForExit() {
        const auto deadline = Clock::now() + kPatience;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if (r < 0 || Clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log() const { return readWhole(logPath_); }

    // Waits until the log holds `text`; false when it does not in time.
    bool waitForLog(const std::string& text) const {
        const auto deadline = Clock::now() + kPatience;
        while (log().find(text) == std::string::npos) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    std::string logPath_;
    pid_t pid_ = -1;
    bool exited_ = false;
    Fd stdout_;
    std::string stdoutText_;
};

struct Listening {
    std::string address;
    uint16_t port = 0;
    int serverType = 0;
    std::string archive;
};

bool parseListening(const std::string& line, Listening& out) {
    static const std::regex pattern(
        R"(^vqarchived: listening on ([0-9.]+):([0-9]+) \(server type ([0-9]), archive (.*)\)$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return false;
    out.address = m[1];
    out.port = static_cast<uint16_t>(std::stoul(m[2]));
    out.serverType = std::stoi(m[3]);
    out.archive = m[4];
    return true;
}

Fd connectLoopback(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.get() < 0 || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return Fd();
    return s;
}

// Reads until the peer closes; false when it stays open past the patience.
bool closedByPeer(const Fd& s) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
    return false;
}

// One small demo archive for the whole program, made by the program itself.
class VqarchivedServing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<vqtest::TempDir>();
        const RunResult r = vqarchived({"--create-demo", demo(), "--records", "200", "--end-time",
                                        std::to_string(vqtest::kDemoEnd)});
        demoOutput_ = r.output;
        demoOk_ = r.exitCode == 0;
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override { ASSERT_TRUE(demoOk_) << demoOutput_; }

    static std::string demo() { return (dir_->path() / "demo").string(); }
    std::string logPath(const char* name) const { return (dir_->path() / name).string(); }

    static inline std::unique_ptr<vqtest::TempDir> dir_;
    static inline bool demoOk_ = false;
    static inline std::string demoOutput_;
};

} // namespace

TEST(Vqarchived, HelpExitsZero) {
    const auto r = vqarchived({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("Usage:"), std::string::npos);
    EXPECT_NE(r.output.find("--fault-close-back-after"), std::string::npos);
}

TEST(Vqarchived, VersionIsTheProjectsOnStandardOutput) {
    const auto r = vqarchived({"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "vqarchived " VQ_VERSION "\n");
}

TEST(Vqarchived, BadFlagsExitTwoWithAHint) {
    auto r = vqarchived({"--frobnicate"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("unknown option '--frobnicate'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--help"), std::string::npos);
    EXPECT_EQ(vqarchived({}).exitCode, 2);
    // Range errors are found before the archive is even looked at.
    r = vqarchived({"--batch-size", "64", "/nonexistent/archive"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("--batch-size"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("/nonexistent/archive"), std::string::npos) << r.output;
    r = vqarchived({"--port", "70000", "x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("bad port '70000'"), std::string::npos) << r.output;
    r = vqarchived({"--fault-batch-delay", "later", "x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("--fault-batch-delay"), std::string::npos) << r.output;
}

TEST(Vqarchived, AMissingArchiveExitsOne) {
    const auto r = vqarchived({"/nonexistent/archive"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("/nonexistent/archive"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
}

TEST(Vqarchived, AnUnreachableDatabaseExitsOneWithItsMessageButNotThePassword) {
    // Port 1 on loopback: nothing listens, so the connection is refused at once.
    const auto r = vqarchived({"--port", "0", "mysql://vq:topsecret@127.0.0.1:1/vqarchive"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("not reachable"), std::string::npos) << r.output;
    // The client library's own text follows the description of the archive.
    EXPECT_NE(r.output.find("127.0.0.1:1/vqarchive): "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("connect"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("topsecret"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
}

TEST_F(VqarchivedServing, ListensOnTheChosenPortUntilSigterm) {
    const std::string password = "n0t-in-the-log";
    ServerProcess server({"--port", "0", "--listen", "127.0.0.1", "--password", password,
                          "--batch-size", "5", "--handshake-timeout", "30s", "--fault-batch-delay",
                          "1ms", demo()},
                         logPath("sigterm.log"));
    const std::string line = server.firstLine();
    Listening l;
    ASSERT_TRUE(parseListening(line, l)) << "line: '" << line << "'\n" << server.log();
    EXPECT_EQ(l.address, "127.0.0.1");
    EXPECT_NE(l.port, 0);
    EXPECT_NE(l.port, 7456) << "port 0 asks for a free port, not the default";
    EXPECT_EQ(l.serverType, 3);
    EXPECT_EQ(l.archive, demo());

    {
        Fd client = connectLoopback(l.port);
        EXPECT_GE(client.get(), 0)
            << "connect to port " << l.port << " failed: " << std::strerror(errno);
        // A log line per connection.
        EXPECT_TRUE(server.waitForLog(": connected")) << server.log();
    }
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0) << server.log();
    const std::string log = server.log();
    EXPECT_NE(log.find("SIGTERM received, stopping"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    // Nothing but the one line goes to standard output.
    EXPECT_EQ(server.firstLine(), line);
}

TEST_F(VqarchivedServing, SigintClosesOpenConnectionsAndExitsZero) {
    ServerProcess server({"--port=0", demo()}, logPath("sigint.log"));
    Listening l;
    const std::string line = server.firstLine();
    ASSERT_TRUE(parseListening(line, l)) << "line: '" << line << "'\n" << server.log();
    // Without --listen: every local address, so loopback too.
    EXPECT_EQ(l.address, "0.0.0.0");
    Fd client = connectLoopback(l.port);
    ASSERT_GE(client.get(), 0) << std::strerror(errno);
    ASSERT_TRUE(server.waitForLog(": connected")) << server.log();
    server.signal(SIGINT);
    EXPECT_EQ(server.waitForExit(), 0) << server.log();
    EXPECT_TRUE(closedByPeer(client)) << "the stop closes the client's connection";
    EXPECT_NE(server.log().find("SIGINT received"), std::string::npos) << server.log();
    // The port is free again.
    EXPECT_LT(connectLoopback(l.port).get(), 0);
}

// Two settings whose effect shows without speaking the protocol: they prove
// that the command line reaches the running server, not just the parser.
TEST_F(VqarchivedServing, LimitsFromTheCommandLineReachTheServer) {
    ServerProcess server({"--port", "0", "--listen", "127.0.0.1", "--handshake-timeout", "1234ms",
                          "--max-connections", "1", demo()},
                         logPath("limits.log"));
    Listening l;
    const std::string line = server.firstLine();
    ASSERT_TRUE(parseListening(line, l)) << "line: '" << line << "'\n" << server.log();

    // A silent connection is closed once its handshake time is up.
    Fd silent = connectLoopback(l.port);
    ASSERT_GE(silent.get(), 0) << std::strerror(errno);
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(server.waitForLog("no password proof within 1234 ms")) << server.log();

    // With room for one connection, a second one displaces the unproven first.
    Fd first = connectLoopback(l.port);
    ASSERT_GE(first.get(), 0) << std::strerror(errno);
    ASSERT_TRUE(server.waitForLog("client #2 "));
    Fd second = connectLoopback(l.port);
    ASSERT_GE(second.get(), 0) << std::strerror(errno);
    EXPECT_TRUE(server.waitForLog("connection limit of 1 reached")) << server.log();
    EXPECT_TRUE(closedByPeer(first));

    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0) << server.log();
}

TEST_F(VqarchivedServing, APortInUseExitsOne) {
    Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken.get(), 1), 0);
    ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    const auto r = vqarchived({"--listen", "127.0.0.1", "--port", port, demo()});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;
}

TEST_F(VqarchivedServing, APasswordFileIsReadBeforeServing) {
    vqtest::TempDir d;
    const std::string file = (d.path() / "password").string();
    // Unreadable: nothing is served.
    auto r = vqarchived({"--password-file", file, demo()});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("cannot read the password file '" + file + "'"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("listening on"), std::string::npos) << r.output;

    std::ofstream(file) << "from-the-file\n";
    ServerProcess server({"--port", "0", "--listen", "127.0.0.1", "--password-file", file, demo()},
                         logPath("password-file.log"));
    Listening l;
    const std::string line = server.firstLine();
    EXPECT_TRUE(parseListening(line, l)) << "line: '" << line << "'\n" << server.log();
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0) << server.log();
    EXPECT_EQ(server.log().find("from-the-file"), std::string::npos) << server.log();
}

TEST_F(VqarchivedServing, ASecondDemoInTheSameFolderIsRefused) {
    const auto r = vqarchived({"--create-demo", demo(), "--records", "120"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("exists already"), std::string::npos) << r.output;
}

TEST(Vqarchived, ServesAMariaDbArchiveUntilSigterm) {
    VQ_MYSQL_OR_SKIP();
    vqtest::TempMysqlDatabase db;
    vqtest::TempDir d;
    auto r = vqarchived({"--create-demo", db.url(), "--records", "60"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ServerProcess server({"--port", "0", "--listen", "127.0.0.1", db.url()},
                         (d.path() / "maria.log").string());
    Listening l;
    const std::string line = server.firstLine();
    ASSERT_TRUE(parseListening(line, l)) << "line: '" << line << "'\n" << server.log();
    EXPECT_EQ(l.serverType, 2);
    // The address is shown without its password.
    EXPECT_EQ(l.archive, vqarchive::MysqlAddress::parse(db.url()).redacted());
    EXPECT_GE(connectLoopback(l.port).get(), 0);
    server.signal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0) << server.log();
}

#ifdef VQCLI_PATH
// Two servers on one MariaDB archive, as behind a load balancer: sessions on
// either see one archive, and what one deletes the other no longer serves,
// since neither keeps archive state of its own.
TEST(Vqarchived, TwoServersOnOneMariaDbArchiveServeTheSameRecords) {
    VQ_MYSQL_OR_SKIP();
    vqtest::TempMysqlDatabase db;
    vqtest::TempDir d;
    ASSERT_EQ(vqarchived({"--create-demo", db.url(), "--records", "60"}).exitCode, 0);
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<Listening> at(2);
    for (size_t i = 0; i < at.size(); ++i) {
        servers.push_back(std::make_unique<ServerProcess>(
            std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--password", "pw",
                                     db.url()},
            (d.path() / ("server" + std::to_string(i) + ".log")).string()));
        ASSERT_TRUE(parseListening(servers[i]->firstLine(), at[i])) << servers[i]->log();
    }
    const auto cli = [&](size_t server, std::vector<std::string> command) {
        command.insert(command.begin(),
                       {"--port", std::to_string(at[server].port), "--password", "pw"});
        return runTool(VQCLI_PATH, command);
    };
    // Sessions spread over both servers at once.
    std::vector<RunResult> runs(6);
    std::vector<std::thread> sessions;
    for (size_t i = 0; i < runs.size(); ++i)
        sessions.emplace_back([&, i] {
            runs[i] = cli(i % 2, {"sql", "SELECT COUNT(*) AS n FROM media WHERE Media_ID > 0"});
        });
    for (auto& s : sessions)
        s.join();
    for (const auto& r : runs)
        EXPECT_EQ(r.output, "n\n60\n");
    // A delete through the first server, then sessions on the second.
    const RunResult removed = cli(0, {"delete", "1", "2"});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(cli(1, {"sql", "SELECT COUNT(*) AS n FROM media WHERE Media_ID <= 2"}).output,
              "n\n0\n");
    const RunResult download = cli(1, {"download", "1", "--out", d.str()});
    EXPECT_EQ(download.exitCode, 1);
    EXPECT_NE(download.output.find("record 1 does not exist"), std::string::npos)
        << download.output;
    EXPECT_EQ(cli(1, {"sql", "SELECT COUNT(*) AS n FROM media"}).output, "n\n58\n");
}
#endif
