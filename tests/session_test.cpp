// The conversion session without a window, as a console program would run it: GO, then Poll
// until the result line comes. Real files and a real cramfs image; the starter runs nothing.
#include "script/session.h"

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

  // GO's log lines, shown as a window shows them.
  std::vector<std::string> Go() {
    outcomes = session->Go(dir / "dumps/old.dump", new_dump(), dir / "skin");
    session->Shown();
    return LogLines(outcomes);
  }

  // Polls as a window's timer does until nothing waits, showing what each poll gave; the lines.
  std::vector<std::string> Result() { return ResultOf(*session); }
  static std::vector<std::string> ResultOf(ConversionSession& session) {
    std::vector<std::string> lines;
    EXPECT_TRUE(test_support::WaitFor([&] {
      for (std::string& line : LogLines(session.Poll())) lines.push_back(std::move(line));
      session.Shown();
      return !session.Waiting();
    }));
    return lines;
  }
  std::string EarlierStartLine() const {
    return "A conversion started before the program last started has ended: " +
           (dir / "dumps/old.dump") + " with the skin " + (dir / "skin") + " into " + new_dump() +
           ".";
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
  std::vector<Outcome> outcomes;  // of the last GO
};

TEST_F(SessionTest, the_result_line_comes_once_after_the_script_has_ended) {
  const std::vector<std::string> log = Go();
  starter->running = true;  // the script runs
  ASSERT_EQ(log.size(), 6u) << log[0];
  EXPECT_EQ(log[5], kDoneLine);
  EXPECT_EQ(outcomes.back().kind, Outcome::Kind::kStarted);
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
  EXPECT_EQ(Go(), std::vector<std::string>{
                      "A conversion runs in the program's folder; wait until it has ended."});
  EXPECT_EQ(outcomes.back().kind, Outcome::Kind::kBusy);
  EXPECT_TRUE(session->Waiting());
  EXPECT_EQ(starter->started.size(), 1u);
  starter->running = false;
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
}

// A GO judges an ended run first, and shows that judgement before its own lines: its staged file
// goes, and the new GO may stage its own.
TEST_F(SessionTest, a_go_after_the_script_has_ended_judges_that_run_first_and_shows_it) {
  const std::string earlier = MakeEarlierDump();
  Go();
  EXPECT_EQ(ReadFile(new_dump()), earlier);
  EXPECT_TRUE(fs::is_regular_file(new_dump() + ".staged"));

  const std::vector<std::string> second = Go();
  ASSERT_EQ(second.size(), 7u) << testing::PrintToString(second);
  EXPECT_EQ(second[0], kNothingWritten);
  EXPECT_EQ(second[6], kDoneLine);
  EXPECT_EQ(starter->started.size(), 2u);
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
  EXPECT_EQ(ReadFile(new_dump()), earlier);
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
}

TEST_F(SessionTest, a_refused_or_unwritten_go_leaves_nothing_to_wait_for) {
  const std::vector<Outcome> refused = session->Go("", new_dump(), dir / "skin");
  EXPECT_EQ(LogLines(refused),
            std::vector<std::string>{"Old-Dump: empty; choose the dump to convert."});
  EXPECT_FALSE(session->Waiting());

  fs::create_directories(base + "run.bat");
  EXPECT_EQ(Go().size(), 4u);
  EXPECT_EQ(outcomes.back().kind, Outcome::Kind::kScriptUnwritten);
  EXPECT_EQ(outcomes.back().reason, "cannot create " + base + "run.bat: Is a directory");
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

// The window closed while the judgement ran: the judgement finishes, and its verdict, kept in the
// journal, is shown at the next start.
TEST_F(SessionTest, a_judgement_made_as_the_window_closed_is_shown_at_the_next_start) {
  Go();
  EXPECT_TRUE(session->Poll().empty());  // the judgement starts
  session.reset();
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
  ASSERT_TRUE(fs::is_regular_file(base + "run.journal"));

  session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
  EXPECT_EQ(Result(), (std::vector<std::string>{
                          "A conversion started before the program last started has ended: " +
                              (dir / "dumps/old.dump") + " with the skin " + (dir / "skin") +
                              " into " + new_dump() + ".",
                          kNothingWritten}));
  EXPECT_FALSE(fs::exists(base + "run.journal"));
}

// Another instance's run has ended, and its window is gone: a GO here judges it, shows it, and
// goes on with its own conversion.
TEST_F(SessionTest, a_go_judges_and_shows_an_ended_run_of_another_instance) {
  ConversionSession other(base, std::make_unique<FakeStarter>());
  Go();
  session.reset();  // its window closed before the judgement
  const std::vector<Outcome> go = other.Go(dir / "dumps/old.dump", new_dump(), dir / "skin");
  const std::vector<std::string> log = LogLines(go);
  ASSERT_EQ(log.size(), 8u) << log[0];
  EXPECT_EQ(log[0], "A conversion that another instance of the program started has ended: " +
                        (dir / "dumps/old.dump") + " with the skin " + (dir / "skin") + " into " +
                        new_dump() + ".");
  EXPECT_EQ(log[1], kNothingWritten);
  EXPECT_EQ(go.back().kind, Outcome::Kind::kStarted);
}

// A GO judges the ended run, then is killed before anything it gave was shown, whether it went on
// to start another run or refused: the verdict comes at the next start, and once shown, never
// again.
TEST_F(SessionTest, a_verdict_a_go_judged_but_never_showed_comes_at_the_next_start) {
  const std::string earlier = MakeEarlierDump();
  for (const bool starts_another : {true, false}) {
    SCOPED_TRACE(starts_another ? "the GO started another run" : "the GO was refused");
    Go();
    const std::string old_dump = starts_another ? dir / "dumps/old.dump" : "";
    const std::vector<Outcome> unshown = session->Go(old_dump, new_dump(), dir / "skin");
    ASSERT_EQ(unshown.front().kind, Outcome::Kind::kFailed);
    session.reset();  // killed: nothing shown

    session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
    std::vector<std::string> expected = {EarlierStartLine(), kNothingWritten};
    if (starts_another) expected.insert(expected.end(), {EarlierStartLine(), kNothingWritten});
    EXPECT_EQ(Result(), expected);
    session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
    EXPECT_FALSE(session->Waiting()) << "a verdict shown twice";
    EXPECT_FALSE(fs::exists(base + "run.journal"));
    EXPECT_FALSE(fs::exists(base + "run.verdicts"));
    EXPECT_EQ(ReadFile(new_dump()), earlier);
  }
}

// The folder of the run's own files removed, or put elsewhere with a link in its place, during
// the run: the run ends at once with what happened, its staged file goes, and nothing is read or
// written in what stands at the folder's path now.
TEST_F(SessionTest, a_run_whose_folder_was_lost_ends_with_why_and_touches_nothing_there) {
  const std::string earlier = MakeEarlierDump();
  const fs::path elsewhere = dir.path() / "elsewhere";
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a link" : "removed");
    session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
    for (const char* tool : {"cramfsck", "mkcramfs.exe"}) {
      WriteFile(base + tool, "#!/bin/sh\n");
      fs::permissions(base + tool, fs::perms::owner_all);
    }
    ASSERT_EQ(Go().back(), kDoneLine);
    const std::string folder = base.substr(0, base.size() - 1);
    fs::rename(folder, dir / "moved");
    if (replaced) {
      WriteFile(elsewhere / "run.journal", "another user's file");
      fs::create_directory_symlink(elsewhere, folder);
    }
    const std::vector<std::string> lines = Result();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "The conversion failed: the folder of the run's own files " + base +
                            (replaced ? " was replaced during the run; nothing in what stands "
                                        "there now was touched."
                                      : " was removed during the run.") +
                            " Its staged image was removed; " + new_dump() + " stays as it is.");
    EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
    EXPECT_EQ(ReadFile(new_dump()), earlier);
    if (replaced) {
      EXPECT_EQ(ReadFile(elsewhere / "run.journal"), "another user's file");
      EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
      fs::remove(folder);
    }
    fs::remove_all(dir / "moved");
  }
}

// Two windows on one program folder: the run is the one's that started it, which judges it while
// it lives; the other waits for nothing, and a GO there is refused until the run is judged.
TEST_F(SessionTest, of_two_instances_the_one_that_started_a_run_judges_it) {
  Go();
  ConversionSession second(base, std::make_unique<FakeStarter>());
  EXPECT_FALSE(second.Waiting());
  const std::vector<Outcome> refused =
      second.Go(dir / "dumps/old.dump", dir / "dumps/other.dump", dir / "skin");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.back().kind, Outcome::Kind::kBusy);
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten});
  EXPECT_FALSE(fs::exists(new_dump() + ".staged"));
  EXPECT_EQ(second.Go(dir / "dumps/old.dump", dir / "dumps/other.dump", dir / "skin").back().kind,
            Outcome::Kind::kStarted);
}

// A journal that cannot be read (of another build, damaged, a folder) is set aside with one line,
// under a name where nothing stands, and nothing it names is touched, nor a file of the user's at
// the name it would first take.
TEST_F(SessionTest, a_journal_that_cannot_be_read_is_set_aside_and_nothing_it_names_touched) {
  WriteFile(dir.path() / "elsewhere/thesis.txt", "the user's thesis");
  WriteFile(dir.path() / "elsewhere/thesis.txt.kept", "the user's notes");
  const std::string earlier_build = "pelagrove journal 2\n" + base + " " +
                                    (dir / "elsewhere/thesis.txt") + " " +
                                    (dir / "elsewhere/thesis.txt.kept") + " - - 1 2\n0 0 0 0\n";
  const std::string journal = base + "run.journal";
  WriteFile(journal + ".unread", "the user's own file");
  const std::pair<std::string, std::string> cases[] = {{earlier_build, journal + ".unread.2"},
                                                       {"not a journal", journal + ".unread.3"}};
  for (const auto& [text, aside] : cases) {
    WriteFile(journal, text);
    ConversionSession started(base, std::make_unique<FakeStarter>());
    EXPECT_EQ(ResultOf(started),
              std::vector<std::string>{"The journal of an earlier conversion cannot be read (" +
                                       journal + " is damaged); it was set aside as " + aside +
                                       ", and nothing it names was touched."});
    EXPECT_EQ(ReadFile(aside), text);
  }
  EXPECT_EQ(ReadFile(journal + ".unread"), "the user's own file");
  fs::create_directories(journal);
  ConversionSession started(base, std::make_unique<FakeStarter>());
  EXPECT_EQ(LogLines(started.Poll())
                .at(0)
                .rfind("The journal of an earlier conversion cannot be read (" + journal +
                           " is not a journal of this program)",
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
    StartedConversion read;
    ASSERT_TRUE(ParseJournal(JournalText(written), &read)) << name;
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
  ASSERT_TRUE(RunFolder(base).WriteJournal(forged, &why)) << why;
  WriteFile(base + "run.written", platform::IdentityText(forged.staged));
  session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
  const std::vector<std::string> lines = Result();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("The conversion failed: ", 0), 0u) << lines[1];
  EXPECT_EQ(ReadFile(elsewhere / "thesis.txt"), "the user's thesis");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

}  // namespace
