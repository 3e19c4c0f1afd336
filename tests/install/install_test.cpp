// `cmake --install` into a fresh prefix, then the install tree on its own: the
// programs answer --help and --version, the desktop entry, icon, chart picture
// and manual pages are there and agree with the programs, nothing points back
// into the build tree, and the program starts with its simulated gauge. Real
// time passes in the last test; its waits have generous deadlines and nothing
// measures time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with pipes on its standard input and output.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    closeIn();
    if (out_ >= 0) ::close(out_);
  }

  // env entries "NAME=value" are added to (or replace those of) this process's environment.
  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             const std::string& cwd = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      bool replaced = false;
      for (const auto& n : env) replaced = replaced || s.rfind(n.substr(0, n.find('=') + 1), 0) == 0;
      if (!replaced) envStrings.push_back(s);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    const int rc = ::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  bool write(const std::string& text) {
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void closeIn() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads until `until` is found in what was read (and not yet taken) or the
  // output ends or the deadline passes; returns everything up to and including it.
  std::string readUntil(const std::string& until, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto at = buffer_.find(until);
      if (!until.empty() && at != std::string::npos) {
        std::string got = buffer_.substr(0, at + until.size());
        buffer_.erase(0, at + until.size());
        return got;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) break;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        break;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
  }
  std::string readAll(std::chrono::milliseconds limit) { return readUntil({}, limit); }

  // Waits for the end of the process; -1 when it does not end in time (it is then killed).
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        reaped_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct Result {
  int code = -1;
  std::string out;
};

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Child c;
  Result r;
  if (!c.spawn(argv, env)) return r;
  c.closeIn();
  r.out = c.readAll(std::chrono::seconds(120));
  r.code = c.wait(std::chrono::seconds(10));
  return r;
}

// A fresh prefix with the project installed into it, removed afterwards.
class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qor_install_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    prefix_ = root_ / "prefix";
    const Result r = run({QOR_CMAKE_COMMAND, "--install", QOR_BUILD_DIR, "--prefix", prefix_.string()});
    ASSERT_EQ(r.code, 0) << r.out;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path bin(const std::string& name) const { return prefix_ / "bin" / name; }
  fs::path share(const std::string& rel) const { return prefix_ / "share" / rel; }
  fs::path man(const std::string& program) const { return share("man/man1/" + program + ".1"); }

  fs::path root_;
  fs::path prefix_;
};

const std::vector<std::string> kPrograms = {"qor-datalogger", "qor-gauge-sim", "qor-flash", "qor-record"};

std::set<std::string> longOptions(const std::string& text) {
  std::set<std::string> found;
  for (std::size_t i = text.find("--"); i != std::string::npos; i = text.find("--", i + 2)) {
    if (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '-')) continue;
    std::size_t end = i + 2;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) ||
                                 std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      ++end;
    while (end > i + 2 && text[end - 1] == '-') --end;
    if (end > i + 2) found.insert(text.substr(i, end - i));
  }
  return found;
}

// Roff source with "\-" turned into "-".
std::string plainRoff(const std::string& roff) {
  std::string s;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-') continue;
    s += roff[i];
  }
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Exit codes named in the paragraph of the help text that starts with "Exit":
// numbers that open a line or follow a ": " or "; ".
std::set<int> helpExitCodes(const std::string& help) {
  std::set<int> codes;
  bool inside = false;
  for (const std::string& l : lines(help)) {
    if (!inside) {
      inside = l.rfind("Exit", 0) == 0;
      if (!inside) continue;
    } else if (l.empty()) {
      break;
    }
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) continue;
      const bool opens = l.find_first_not_of(' ') == i;
      const bool after = i >= 2 && (l[i - 2] == ':' || l[i - 2] == ';') && l[i - 1] == ' ';
      std::size_t end = i;
      while (end < l.size() && std::isdigit(static_cast<unsigned char>(l[end]))) ++end;
      if ((opens || after) && (end == l.size() || l[end] == ' ')) codes.insert(std::atoi(l.c_str() + i));
      i = end;
    }
  }
  return codes;
}

// One ".SH" section of a manual page, without its heading.
std::string manSection(const std::string& roff, const std::string& name) {
  std::string out;
  bool inside = false;
  for (const std::string& l : lines(roff)) {
    if (l.rfind(".SH", 0) == 0) inside = l == ".SH " + name;
    else if (inside) out += l + "\n";
  }
  return out;
}

// Exit codes of a manual page: the ".B N" tags of its EXIT STATUS section.
std::set<int> manExitCodes(const std::string& roff) {
  std::set<int> codes;
  for (const std::string& l : lines(manSection(roff, "EXIT STATUS")))
    if (l.rfind(".B ", 0) == 0 && l.size() > 3 && std::isdigit(static_cast<unsigned char>(l[3])))
      codes.insert(std::atoi(l.c_str() + 3));
  return codes;
}

TEST_F(InstallTree, HoldsProgramsLibraryDesktopEntryIconPictureAndManualPages) {
  for (const auto& p : kPrograms) {
    EXPECT_TRUE(fs::is_regular_file(bin(p))) << p;
    EXPECT_EQ(::access(bin(p).c_str(), X_OK), 0) << p;
    EXPECT_TRUE(fs::is_regular_file(man(p))) << p;
  }
  // The CAN adapter library goes beside the program, where it is looked for first.
  EXPECT_TRUE(fs::is_regular_file(bin("libControlCAN.so")));

  const fs::path icon = share("icons/hicolor/64x64/apps/qor-datalogger.png");
  const std::string png = readFile(icon);
  ASSERT_GE(png.size(), 24u) << icon;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 64u);  // the size the folder promises
  EXPECT_EQ(be32(20), 64u);
  EXPECT_EQ(readFile(share("qor-datalogger/imgbase.png")), readFile(fs::path(QOR_SOURCE_DIR) / "resources/imgbase.png"));

  // The desktop entry starts the installed program and names the installed icon.
  const std::string entry = readFile(share("applications/qor-datalogger.desktop"));
  ASSERT_FALSE(entry.empty());
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  for (const std::string& l : lines(entry)) {
    if (!l.empty() && l[0] == '[') inGroup = l == "[Desktop Entry]";
    else if (inGroup && l.find('=') != std::string::npos) keys[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
  }
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_FALSE(keys["Name"].empty());
  const std::string exec = keys["Exec"].substr(0, keys["Exec"].find(' '));
  EXPECT_EQ(exec, "qor-datalogger");
  EXPECT_TRUE(fs::is_regular_file(bin(exec)));
  EXPECT_EQ(share("icons/hicolor/64x64/apps/" + keys["Icon"] + ".png"), icon);
  EXPECT_EQ(keys["Categories"], "Utility;Science;");
  EXPECT_EQ(keys["Terminal"], "false");
}

TEST_F(InstallTree, ProgramsKeepNoPathIntoTheBuildTree) {
  // Only $ORIGIN may remain of the run paths: the install tree works without the build tree.
  for (const std::string& p : {std::string("qor-datalogger"), std::string("qor-gauge-sim"), std::string("qor-flash"),
                               std::string("qor-record"), std::string("libControlCAN.so")}) {
    const Result r = run({"/usr/bin/env", "readelf", "-d", bin(p).string()});
    ASSERT_EQ(r.code, 0) << p << r.out;
    for (const std::string& l : lines(r.out)) {
      if (l.find("(RUNPATH)") == std::string::npos && l.find("(RPATH)") == std::string::npos) continue;
      const auto open = l.find('[');
      const auto close = l.rfind(']');
      ASSERT_NE(open, std::string::npos) << l;
      std::istringstream parts(l.substr(open + 1, close - open - 1));
      for (std::string part; std::getline(parts, part, ':');) EXPECT_EQ(part, "$ORIGIN") << p << ": " << l;
    }
  }
}

TEST_F(InstallTree, ProgramsAnswerHelpAndVersionAsTheirManualPagesSay) {
  for (const char* p : {"qor-datalogger", "qor-record"}) {
    const Result version = run({bin(p).string(), "--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind(std::string(p) + " ", 0), 0u) << version.out;
  }

  for (const auto& p : kPrograms) {
    SCOPED_TRACE(p);
    const Result help = run({bin(p).string(), "--help"});
    ASSERT_EQ(help.code, 0) << help.out;
    ASSERT_NE(help.out.find("Usage: " + p), std::string::npos) << help.out;

    const std::string page = readFile(man(p));
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES"})
      EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    EXPECT_NE(page.find(".TH " + [&] {
      std::string upper = p;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return upper;
    }() + " 1 "),
              std::string::npos);

    // Every option the program offers is documented, and no other.
    EXPECT_EQ(longOptions(plainRoff(manSection(page, "OPTIONS"))), longOptions(help.out));
    const std::set<int> codes = helpExitCodes(help.out);
    EXPECT_TRUE(codes.count(0)) << help.out;
    EXPECT_EQ(manExitCodes(page), codes);
  }
}

TEST_F(InstallTree, ProgramStartsWithItsSimulatedGaugeFromTheInstallTree) {
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  Child c;
  ASSERT_TRUE(c.spawn({bin("qor-datalogger").string(), "--demo", "--automation"}, {"QT_QPA_PLATFORM=offscreen"},
                      work.string()));
  // The start page offers the way into the program once the gauge's range line arrived.
  bool connected = false;
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!connected && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(c.write("dump\n"));
    last = c.readUntil("\nend\n", std::chrono::seconds(10));
    ASSERT_NE(last.find("\nend\n"), std::string::npos) << "no answer to dump: " << last;
    connected = last.find("ctl Button2|1|") != std::string::npos;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(connected) << last;
  EXPECT_NE(last.find("state portOpen|1"), std::string::npos) << last;
  ASSERT_TRUE(c.write("quit\n"));
  EXPECT_EQ(c.readUntil("ok\n", std::chrono::seconds(10)), "ok\n");
  EXPECT_EQ(c.wait(std::chrono::seconds(20)), 0);
  // It ran in its working directory: the log file is there.
  EXPECT_TRUE(fs::is_regular_file(work / "memo.log"));
}

}  // namespace
