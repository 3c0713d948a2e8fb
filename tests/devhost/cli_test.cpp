// The dev host's command line: help on standard output with exit 0, usage errors on standard
// error with exit 2 before any data folder is opened, and malformed JSON arguments refused
// as such for every command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {
namespace {

std::string devhost() { return PALVIN_DEVHOST; }

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the dev host with `args` (shell words), keeping its two output streams apart.
Outcome run_devhost(const std::string& args, const TempDir& dir) {
  const auto err_file = dir.path() / "stderr.txt";
  Outcome o;
  const auto r = run_command(devhost() + " " + args + " 2>'" + err_file.string() + "'");
  o.code = r.code;
  o.out = r.out;
  o.err = run_command("cat '" + err_file.string() + "'").out;
  return o;
}

TEST(DevhostCommandLine, HelpGoesToStandardOutputWithExitZero) {
  TempDir dir;
  for (const std::string args : {"--help", "-h", "invoke --help", "serve -h", "finding-codes --help"}) {
    SCOPED_TRACE(args);
    const Outcome o = run_devhost(args, dir);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("devhost invoke CMD 'JSON' --data DIR"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("devhost serve --port N --data DIR"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("--auth-config PATH"), std::string::npos) << o.out;
  }
}

TEST(DevhostCommandLine, UsageErrorsGoToStandardErrorWithExitTwo) {
  TempDir dir;
  const std::string data = "--data '" + (dir.path() / "data").string() + "'";
  struct Case {
    std::string args;
    std::string err_holds;
  };
  const std::vector<Case> cases = {
      {"", "usage:\n  devhost invoke"},
      {"no-such-subcommand", "usage:\n  devhost invoke"},
      {"invoke list_sites --data", "--data needs a folder"},
      {"invoke list_sites '{}' --data", "--data needs a folder"},
      {"invoke list_sites '{}'", "usage: devhost invoke"},
      {"invoke list_sites '{}' extra " + data, "unexpected argument: extra"},
      // Malformed JSON, whatever the command (one that reads arguments, one that takes none,
      // one that does not exist).
      {"invoke get_run '{bad' " + data, "the arguments of get_run are not valid JSON: "},
      {"invoke list_sites '{bad' " + data, "the arguments of list_sites are not valid JSON: "},
      {"invoke no_such_command '[1,' " + data, "the arguments of no_such_command are not valid JSON: "},
      {"invoke list_sites '{} {}' " + data, "the arguments of list_sites are not valid JSON: "},
      {"invoke list_sites '' " + data, "the arguments of list_sites are not valid JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = run_devhost(c.args, dir);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.err_holds), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("bytes payload"), std::string::npos) << o.err;
  }
  // Refused before the data folder is opened: nothing was created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

TEST(DevhostCommandLine, WellFormedArgumentsReachTheCommand) {
  TempDir dir;
  const std::string data = "--data '" + (dir.path() / "data").string() + "'";
  const Outcome listed = run_devhost("invoke list_sites ' {} ' " + data, dir);
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");
  // Well-formed JSON of the wrong shape is the command's own rejection (exit 1).
  const Outcome rejected = run_devhost("invoke get_run '[]' " + data, dir);
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.out, "");
  EXPECT_NE(rejected.err.find("get_run"), std::string::npos) << rejected.err;
}

}  // namespace
}  // namespace palvin::testing
