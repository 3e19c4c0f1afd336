// The automation channel's commands, carried out on the form and, through a
// recording shell, on the controls; the dialogs that answer themselves while
// it drives the window; the lines it reads.
#include "app/core/automation_channel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/form_fixture.h"

namespace {

// Writes down what the channel asks of the toolkit.
class RecordingShell : public app::AutomationShell {
 public:
  // Calls in the order they arrive. Only requests to act or to view are written down; the queries
  // hasControl, isButton and clickable leave no trace, so a refused command can be checked by an
  // empty list.
  std::vector<std::string> calls;
  // The names hasControl accepts. The two sets below are subsets of it, so a test can name a
  // control that exists but is no button, or has no items.
  std::set<std::string> controls{"Button4", "Edit1", "AreaSel", "Label1"};
  std::set<std::string> buttons{"Button4"};
  std::set<std::string> withItems{"AreaSel"};
  // Set to false by a test to make grab fail; canClick does the same for clickable.
  bool grabWorks = true;
  bool canClick = true;

  // The fixed focus here is what the dump test looks for in its "focus Edit1" line.
  app::ShellView view() override {
    calls.push_back("view");
    app::ShellView v;
    v.focus = "Edit1";
    return v;
  }
  void close() override { calls.push_back("close"); }
  // The path is logged before the result is given, so a failed grab is still recorded.
  bool grab(const std::string& path) override {
    calls.push_back("grab " + path);
    return grabWorks;
  }
  void sendKey(const app::AutomationKey& key, bool release) override {
    calls.push_back((release ? "up " : "down ") + std::to_string(key.virtualKey));
  }
  // Only records the request; no timer runs here, so a tapped key shows as "down" followed by
  // "later" and no "up" appears.
  void releaseLater(const app::AutomationKey& key) override { calls.push_back("later " + std::to_string(key.virtualKey)); }
  bool hasControl(const std::string& name) override { return controls.count(name) != 0; }
  void sync() override { calls.push_back("sync"); }
  bool isButton(const std::string& name) override { return buttons.count(name) != 0; }
  void queueClick(const std::string& name) override { calls.push_back("queue " + name); }
  void focus(const std::string& name) override { calls.push_back("focus " + name); }
  bool clickable(const std::string&) override { return canClick; }
  void click(const std::string& name) override { calls.push_back("click " + name); }
  void doubleClick(const std::string& name) override { calls.push_back("dblclick " + name); }
  // Refuses before logging, so a control without items leaves the list empty. Any index is
  // accepted, which leaves range checks to the channel.
  bool select(const std::string& name, int index) override {
    if (!withItems.count(name)) return false;
    calls.push_back("select " + name + " " + std::to_string(index));
    return true;
  }
};

class AutomationChannelTest : public apptest::FormTest {
 protected:
  // The wrapped dialogs belong to the base fixture and written is declared before automated, so
  // both exist before automated is built and outlive it. The form is created last, in the body,
  // and the tests dereference it when they build their channel.
  AutomationChannelTest() : automated(dialogs, [this](const std::string& line) { written.push_back(line); }) {
    create();
  }
  std::vector<std::string> written;
  app::AutomatedDialogs automated;
  RecordingShell shell;
};

// One channel and one shell serve all rows. Each row fixes both the exact answer and the exact
// list of shell calls, so a command that answers correctly but does something extra fails too. For
// "select AreaSel 4" the shell would have accepted the index, so the empty list shows that the
// channel turned it down without asking.
TEST_F(AutomationChannelTest, EachCommandAnswersAndAsksTheShellForItsPart) {
  app::AutomationChannel channel(*form, shell, automated);
  struct Case {
    const char* line;
    const char* answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"", "", {}},
      {"quit", "ok\n", {"close"}},
      {"grab /tmp/a b.png", "ok\n", {"grab /tmp/a b.png"}},
      {"key up", "ok\n", {"down 38", "later 38"}},
      {"key kp5 tap", "ok\n", {"down 101", "later 101"}},
      {"key 7 press", "ok\n", {"down 55"}},
      {"key left release", "ok\n", {"up 37"}},
      {"key left hold", "error key left press|release|tap\n", {}},
      {"key f1", "error unknown key f1\n", {}},
      {"click Nothing", "error no control Nothing\n", {}},
      {"invoke Button4", "ok\n", {"queue Button4"}},
      {"invoke Edit1", "error Edit1 is not a button\n", {}},
      {"focus Edit1", "ok\n", {"focus Edit1"}},
      {"click Button4", "ok\n", {"click Button4"}},
      {"dblclick Edit1", "ok\n", {"dblclick Edit1"}},
      {"select AreaSel 2", "ok\n", {"select AreaSel 2"}},
      {"select Label1 0", "error Label1 has no items\n", {}},
      {"select AreaSel 4", "error AreaSel has no item 4\n", {}},
      {"select AreaSel -1", "error AreaSel has no item -1\n", {}},
      {"select AreaSel two", "error select AreaSel wants an item number, not \"two\"\n", {}},
      {"dialogs maybe", "error dialogs shown|automated\n", {}},
      {"answer-save", "error answer-save needs a path\n", {}},
      {"frobnicate Edit1", "error unknown command frobnicate\n", {}},
  };
  for (const Case& c : cases) {
    // Without this the calls of earlier rows would pile up and the exact comparison below would
    // fail.
    shell.calls.clear();
    EXPECT_EQ(channel.execute(c.line), c.answer) << c.line;
    EXPECT_EQ(shell.calls, c.calls) << c.line;
  }
}

// Button4 is a known control, so the error for the click comes from clickable and not from the
// name lookup.
TEST_F(AutomationChannelTest, RefusalsOfTheShellBecomeErrors) {
  app::AutomationChannel channel(*form, shell, automated);
  shell.grabWorks = false;
  EXPECT_EQ(channel.execute("grab /nowhere/x.png"), "error cannot save /nowhere/x.png\n");
  shell.canClick = false;
  EXPECT_EQ(channel.execute("click Button4"), "error Button4 cannot be clicked\n");
}

TEST_F(AutomationChannelTest, SettextSetsTheFormsTextAndDumpShowsItWithTheShellsFocus) {
  app::AutomationChannel channel(*form, shell, automated);
  EXPECT_EQ(channel.execute("settext Edit1 run  1.log"), "ok\n");
  EXPECT_EQ((*form)["Edit1"].caption, "run  1.log") << "the text keeps its blanks";
  // The text is set on the form itself; the shell is only asked to bring its window in line, once.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"sync"});
  const std::string dump = channel.execute("dump");
  // The caption ends its line after a "|", which is why the search string includes both the bar
  // and the line feed.
  EXPECT_NE(dump.find("|run  1.log\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nfocus Edit1\nend\n"), std::string::npos) << dump;
}

// Walks one AutomatedDialogs object through shown, automated and shown again. In shown mode calls
// pass to the wrapped dialogs; in automated mode they are answered on the spot and reported
// through the written lines.
TEST_F(AutomationChannelTest, DialogsAnswerThemselvesOnlyWhileAutomated) {
  app::AutomationChannel channel(*form, shell, automated);
  // Shown: everything goes to the shell's dialogs.
  automated.showMessage("shown");
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"shown"});
  EXPECT_EQ(automated.ask("closing?", true), platform::Answer::Cancel) << "the shell's dialog answered";
  EXPECT_TRUE(written.empty());

  ASSERT_EQ(channel.execute("dialogs automated"), "ok\n");
  automated.showMessage("two\nlines");
  // Without a prepared answer the second argument decides: false yields Yes, true yields No.
  EXPECT_EQ(automated.ask("close?", false), platform::Answer::Yes);
  EXPECT_EQ(automated.ask("save first?", true), platform::Answer::No);
  automated.answerNextAsk(platform::Answer::Cancel);
  EXPECT_EQ(automated.ask("save first?", true), platform::Answer::Cancel);
  EXPECT_EQ(automated.ask("save first?", true), platform::Answer::No) << "a given answer is used once";
  // One line for each automated call, five in all, with the line break in the first turned into a
  // blank. The earlier shown message and question are missing because those went to the wrapped
  // dialogs.
  EXPECT_EQ(written, (std::vector<std::string>{"message two lines", "message close?", "message save first?",
                                               "message save first?", "message save first?"}));
  // Both counts still stand at the one call made in shown mode, so nothing automated reached the
  // wrapped dialogs.
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.questions.size(), 1u);

  // File dialogs: a save answers the path given for it once, then is cancelled.
  dialogs.nextSave = "/from/the/shell";
  dialogs.nextOpen = "/from/the/shell.hex";
  // The wrapped dialogs hold a path for both kinds of request, so a call that leaked through to
  // them would return that path instead of nullopt.
  EXPECT_EQ(automated.saveFile({}), std::nullopt);
  ASSERT_EQ(channel.execute("answer-save /tmp/my run.csv"), "ok\n");
  EXPECT_EQ(automated.saveFile({}), "/tmp/my run.csv");
  EXPECT_EQ(automated.saveFile({}), std::nullopt);
  EXPECT_EQ(automated.openFile("Hex file|*.hex"), std::nullopt);
  EXPECT_TRUE(dialogs.saveRequests.empty());

  ASSERT_EQ(channel.execute("dialogs shown"), "ok\n");
  // The path prepared at the wrapped dialogs was left unused through the automated calls, and is
  // handed out now.
  EXPECT_EQ(automated.saveFile({}), "/from/the/shell");
  EXPECT_EQ(automated.openFile("Hex file|*.hex"), "/from/the/shell.hex");
}

// A carriage return with its line feed counts as one break, while two line feeds count as two:
// "a\r\n\r\nb\r" becomes a, two blanks, b and one trailing blank.
TEST(FlattenMessage, EveryLineBreakBecomesOneBlank) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"one line", "one line"},
      {"a\nb", "a b"},
      {"a\r\nb", "a b"},
      {"a\rb", "a b"},
      {"a\n\nb", "a  b"},
      {"a\r\n\r\nb\r", "a  b "},
      {"無法開啟\r\n/dev/ttyUSB0", "無法開啟 /dev/ttyUSB0"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::FlattenMessage(c.text), c.line) << c.text;
}

TEST(LineSplitter, LinesComeWholeWhateverThePieces) {
  app::LineSplitter lines;
  // No line feed has come yet, so "du" is held back and joined with the next piece.
  EXPECT_TRUE(lines.feed("du", 2).empty());
  // The 20 bytes finish "dump", whose carriage return is dropped, carry one whole line and leave
  // "se" waiting.
  EXPECT_EQ(lines.feed("mp\r\nclick Button4\nse", 20), (std::vector<std::string>{"dump", "click Button4"}));
  // The second line feed ends an empty line, which is passed on rather than skipped; the channel
  // answers such a line with nothing.
  EXPECT_EQ(lines.feed("lect AreaSel 1\n\n", 16), (std::vector<std::string>{"select AreaSel 1", ""}));
}

}  // namespace
