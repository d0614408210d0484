// The vqarchived program as an operator runs it: exit codes and messages.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace {

struct Run {
    int exitCode = -1;
    std::string output; // stdout and stderr
};

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Run vqarchived(const std::vector<std::string>& args) {
    std::string cmd = quoted(VQARCHIVED_PATH);
    for (const auto& a : args)
        cmd += " " + quoted(a);
    cmd += " 2>&1";
    Run r;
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

} // namespace

TEST(Vqarchived, HelpExitsZero) {
    const auto r = vqarchived({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("Usage:"), std::string::npos);
}

TEST(Vqarchived, ABadFlagExitsTwoWithAHint) {
    const auto r = vqarchived({"--frobnicate"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("unknown option '--frobnicate'"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--help"), std::string::npos);
    EXPECT_EQ(vqarchived({}).exitCode, 2);
}

TEST(Vqarchived, CreatesADemoAndChecksItBeforeServing) {
    vqtest::TempDir d;
    const std::string dir = (d.path() / "demo").string();
    auto r = vqarchived(
        {"--create-demo", dir, "--records", "120", "--seed", "4", "--end-time", "1765238400"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("records: 120"), std::string::npos) << r.output;
    // A second run refuses to overwrite it.
    r = vqarchived({"--create-demo", dir, "--records", "120"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("exists already"), std::string::npos) << r.output;
    // Serving is not there yet: the archive is opened and checked, then 3.
    r = vqarchived({"--port", "7457", dir});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("server type 3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("not built yet"), std::string::npos) << r.output;
}

TEST(Vqarchived, AMissingArchiveExitsOne) {
    const auto r = vqarchived({"/nonexistent/archive"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("/nonexistent/archive"), std::string::npos) << r.output;
}

TEST(Vqarchived, AnUnreachableDatabaseExitsOneWithoutShowingThePassword) {
    const auto r = vqarchived({"mysql://vq:topsecret@127.0.0.1:1/vqarchive"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("not reachable"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("topsecret"), std::string::npos) << r.output;
}

TEST(Vqarchived, ServesAMariaDbArchiveCheck) {
    VQ_MYSQL_OR_SKIP();
    vqtest::TempMysqlDatabase db;
    auto r = vqarchived({"--create-demo", db.url(), "--records", "60"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = vqarchived({db.url()});
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("server type 2"), std::string::npos) << r.output;
}
