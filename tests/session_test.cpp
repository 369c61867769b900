// The conversion session without a window, as a console program would run it: GO, then Poll
// until the result line comes. Real files and a real cramfs image; the starter runs nothing.
#include "forms/common/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/tool_support.h"
#include "script/journal.h"
#include "tests/cramfs_fixture.h"
#include "tests/fake_starter.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::MakeDeviceTree;
using test_support::MakeImage;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kNothingWritten[] = "The conversion failed: the new dump was not written.";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = dir / "app/";
    for (const char* tool : {"cramfsck", "mkcramfs.exe"}) {
      WriteFile(base + tool, "#!/bin/sh\n");
      fs::permissions(base + tool, fs::perms::owner_all);
    }
    MakeDeviceTree(dir.path() / "tree");
    fs::create_directories(dir.path() / "dumps");
    ASSERT_EQ(MakeImage(dir.path() / "tree", dir / "dumps/old.dump"), "");
    WriteFile(dir.path() / "skin/menu.png", "png");
    auto fake = std::make_unique<FakeStarter>();
    starter = fake.get();
    session = std::make_unique<ConversionSession>(base, std::move(fake));
  }

  GoView Go() { return session->Go(dir / "dumps/old.dump", new_dump(), dir / "skin"); }

  // Polls as a window's timer does until nothing waits; the lines the polls gave.
  std::vector<std::string> Result() {
    std::vector<std::string> lines;
    EXPECT_TRUE(test_support::WaitFor([&] {
      for (std::string& line : session->Poll()) lines.push_back(std::move(line));
      return !session->Waiting();
    }));
    return lines;
  }
  std::string new_dump() const { return dir / "dumps/new.dump"; }
  // An earlier new dump, which must be a cramfs image: a copy of the old one. Its bytes.
  std::string MakeEarlierDump() {
    fs::copy_file(dir / "dumps/old.dump", new_dump());
    return ReadFile(new_dump());
  }

  TempDir dir;
  std::string base;
  FakeStarter* starter = nullptr;
  std::unique_ptr<ConversionSession> session;
};

TEST_F(SessionTest, the_result_line_comes_once_after_the_script_has_ended) {
  const GoView view = Go();
  starter->running = true;  // the script runs
  ASSERT_EQ(view.log.size(), 6u) << view.log[0];
  EXPECT_EQ(view.log[5], kDoneLine);
  EXPECT_EQ(view.error, std::nullopt);
  EXPECT_TRUE(session->Waiting());
  EXPECT_TRUE(session->Poll().empty()) << "a result while the script runs";
  EXPECT_TRUE(session->Waiting());

  starter->running = false;
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
  EXPECT_FALSE(session->Waiting());
  EXPECT_TRUE(session->Poll().empty()) << "the result given twice";
}

TEST_F(SessionTest, a_go_while_the_script_runs_refuses_and_the_first_is_still_judged) {
  Go();
  starter->running = true;
  const GoView second = Go();
  EXPECT_EQ(second.log, std::vector<std::string>{
                            "A conversion runs in the program's folder; wait until it has ended."});
  EXPECT_TRUE(session->Waiting());
  EXPECT_EQ(starter->started.size(), 1u);
  starter->running = false;
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
}

// A GO judges an ended run first: its staged file goes, and the new GO may stage its own.
TEST_F(SessionTest, a_go_after_the_script_has_ended_judges_that_run_first) {
  const std::string earlier = MakeEarlierDump();
  Go();
  EXPECT_EQ(ReadFile(new_dump()), earlier);
  EXPECT_TRUE(fs::is_regular_file(new_dump() + ".staged"));

  const GoView second = Go();
  ASSERT_EQ(second.log.size(), 6u) << second.log[0];
  EXPECT_EQ(second.log[5], kDoneLine);
  EXPECT_EQ(starter->started.size(), 2u);
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
  EXPECT_EQ(ReadFile(new_dump()), earlier);
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
}

TEST_F(SessionTest, a_refused_or_unwritten_go_leaves_nothing_to_wait_for) {
  const GoView refused = session->Go("", new_dump(), dir / "skin");
  EXPECT_EQ(refused.log, std::vector<std::string>{"Old-Dump: empty; choose the dump to convert."});
  EXPECT_FALSE(session->Waiting());

  fs::create_directories(base + "run.bat");
  const GoView unwritten = Go();
  EXPECT_EQ(unwritten.log.size(), 4u);
  ASSERT_TRUE(unwritten.error);
  EXPECT_EQ(*unwritten.error, "cannot create " + base + "run.bat: Is a directory");
  EXPECT_FALSE(session->Waiting());
  EXPECT_TRUE(starter->started.empty());
}

// The window closed (or the program killed) while the script ran: the next start judges it.
TEST_F(SessionTest, a_run_whose_window_was_closed_is_judged_at_the_next_start) {
  const std::string earlier = MakeEarlierDump();
  Go();
  ASSERT_TRUE(fs::is_regular_file(base + "run.journal"));
  session.reset();

  session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
  EXPECT_TRUE(session->Waiting());
  EXPECT_EQ(Result(), (std::vector<std::string>{
                          "A conversion started before the program last started has ended: " +
                              (dir / "dumps/old.dump") + " with the skin " + (dir / "skin") +
                              " into " + new_dump() + ".",
                          kNothingWritten}));
  EXPECT_EQ(ReadFile(new_dump()), earlier);
  EXPECT_FALSE(fs::exists(base + "run.journal"));
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
}

// Two windows on one program folder: one judges the run, the other says so instead of waiting
// for ever.
TEST_F(SessionTest, of_two_instances_one_judges_the_run_and_the_other_says_so) {
  Go();
  ConversionSession second(base, std::make_unique<FakeStarter>());
  EXPECT_TRUE(second.Waiting());
  std::vector<std::string> lines;
  ASSERT_TRUE(test_support::WaitFor([&] {
    for (ConversionSession* each : {session.get(), &second})
      for (std::string& line : each->Poll()) lines.push_back(std::move(line));
    return !session->Waiting() && !second.Waiting();
  }));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNothingWritten), 1) << lines.size();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Another instance of the program judged this conversion; its log holds "
                       "the result line."),
            1);
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
}

// A journal that cannot be read (of another build, damaged, a folder) is set aside with one line,
// and nothing it names is touched.
TEST_F(SessionTest, a_journal_that_cannot_be_read_is_set_aside_and_nothing_it_names_touched) {
  WriteFile(dir.path() / "elsewhere/thesis.txt", "the user's thesis");
  WriteFile(dir.path() / "elsewhere/thesis.txt.kept", "the user's notes");
  const std::string earlier_build = "pelagrove journal 2\n" + base + " " +
                                    (dir / "elsewhere/thesis.txt") + " " +
                                    (dir / "elsewhere/thesis.txt.kept") + " - - 1 2\n0 0 0 0\n";
  const std::string journal = base + "run.journal";
  for (const std::string& text : {earlier_build, std::string("not a journal")}) {
    WriteFile(journal, text);
    ConversionSession started(base, std::make_unique<FakeStarter>());
    std::vector<std::string> lines;
    ASSERT_TRUE(test_support::WaitFor([&] {
      for (std::string& line : started.Poll()) lines.push_back(std::move(line));
      return !started.Waiting();
    }));
    EXPECT_EQ(lines,
              std::vector<std::string>{"The journal of an earlier conversion cannot be "
                                       "read (" +
                                       journal + " is damaged); it was set aside as " + journal +
                                       ".unread, and nothing it names was "
                                       "touched."});
    EXPECT_EQ(ReadFile(journal + ".unread"), text);
  }
  fs::create_directories(journal);
  ConversionSession started(base, std::make_unique<FakeStarter>());
  EXPECT_EQ(started.Poll().at(0).rfind("The journal of an earlier conversion cannot be read (" +
                                           journal + " is not a journal of this program)",
                                       0),
            0u);
  EXPECT_FALSE(started.Waiting());
  EXPECT_EQ(ReadFile(dir.path() / "elsewhere/thesis.txt"), "the user's thesis");
  EXPECT_EQ(ReadFile(dir.path() / "elsewhere/thesis.txt.kept"), "the user's notes");
}

// Names come from the user's disk: whatever bytes they hold, the journal gives them back.
TEST(JournalTest, keeps_every_name_as_it_was_written) {
  TempDir dir;
  const std::string base = dir / "app/";
  fs::create_directories(base);
  for (const std::string name :
       {"-", "", "a b", "100%", "-%2D", "line\nbreak", "r\xc3\xa9sum\xc3\xa9"}) {
    StartedConversion written;
    written.base_dir = base;
    written.new_dump = base + "new.dump";
    written.old_dump = name;
    written.skin_dir = name;
    written.pinned.skin = {{name, name, 1, 2}};
    std::string why;
    ASSERT_TRUE(WriteJournal(base, written, &why)) << why;
    StartedConversion read;
    ASSERT_TRUE(ReadJournal(base, &read, &why)) << why;
    EXPECT_EQ(read.old_dump, name);
    EXPECT_EQ(read.skin_dir, name);
    EXPECT_EQ(read.pinned, written.pinned) << name;
  }
}

// A journal that names a file of the user's as New-Dump, even with that file's identity as the
// staged file's and as the packer's record: the file keeps its bytes and its name.
TEST_F(SessionTest, a_forged_journal_never_leads_to_a_users_file) {
  const fs::path elsewhere = dir.path() / "elsewhere";
  WriteFile(elsewhere / "thesis.txt", "the user's thesis");
  StartedConversion forged;
  forged.base_dir = base;
  forged.new_dump = (elsewhere / "thesis.txt").string();
  forged.old_dump = dir / "dumps/old.dump";
  forged.skin_dir = dir / "skin";
  std::string why;
  ASSERT_TRUE(platform::IdentityOf(elsewhere, &forged.new_dump_folder, &why)) << why;
  ASSERT_TRUE(platform::IdentityOf(elsewhere / "thesis.txt", &forged.staged, &why)) << why;
  ASSERT_TRUE(WriteJournal(base, forged, &why)) << why;
  WriteFile(base + "run.written", platform::IdentityText(forged.staged));
  session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
  const std::vector<std::string> lines = Result();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("The conversion failed: ", 0), 0u) << lines[1];
  EXPECT_EQ(ReadFile(elsewhere / "thesis.txt"), "the user's thesis");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

}  // namespace
