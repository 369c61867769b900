// The conversion session without a window, as a console program would run it: GO, then Poll
// until the result line comes. Real files and a real cramfs image; the starter runs nothing.
#include "forms/common/session.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Judging a failed run puts the earlier new dump back; a GO judges an ended run first, so it
// finds that dump in its place, not one left aside that blocks it.
TEST_F(SessionTest, a_go_after_the_script_has_ended_judges_that_run_first) {
  WriteFile(new_dump(), "earlier dump");
  Go();
  EXPECT_FALSE(fs::exists(new_dump()));
  EXPECT_EQ(ReadFile(new_dump() + ".kept"), "earlier dump");

  const GoView second = Go();
  ASSERT_EQ(second.log.size(), 7u) << second.log[0];
  EXPECT_EQ(second.log[5], kDoneLine);
  EXPECT_EQ(second.log[6], "The earlier new dump waits as " + new_dump() +
                               ".kept until the conversion has ended.");
  EXPECT_EQ(starter->started.size(), 2u);
  EXPECT_EQ(Result(), std::vector<std::string>{kNothingWritten +
                                               std::string(" The earlier new dump was kept.")});
  EXPECT_EQ(ReadFile(new_dump()), "earlier dump");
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
  WriteFile(new_dump(), "earlier dump");
  Go();
  ASSERT_TRUE(fs::is_regular_file(base + "run.journal"));
  session.reset();
  EXPECT_EQ(ReadFile(new_dump() + ".kept"), "earlier dump");

  session = std::make_unique<ConversionSession>(base, std::make_unique<FakeStarter>());
  EXPECT_TRUE(session->Waiting());
  EXPECT_EQ(Result(), (std::vector<std::string>{
                          "A conversion started before the program last started has ended: " +
                              (dir / "dumps/old.dump") + " with the skin " + (dir / "skin") +
                              " into " + new_dump() + ".",
                          kNothingWritten + std::string(" The earlier new dump was kept.")}));
  EXPECT_EQ(ReadFile(new_dump()), "earlier dump");
  EXPECT_FALSE(fs::exists(base + "run.journal"));
  EXPECT_FALSE(fs::exists(new_dump() + ".kept"));
}

TEST_F(SessionTest, of_two_instances_only_one_judges_the_same_run) {
  WriteFile(new_dump(), "earlier dump");
  Go();
  session.reset();
  ConversionSession first(base, std::make_unique<FakeStarter>());
  ConversionSession second(base, std::make_unique<FakeStarter>());
  std::vector<std::string> lines;
  ASSERT_TRUE(test_support::WaitFor([&] {
    for (ConversionSession* each : {&first, &second})
      for (std::string& line : each->Poll()) lines.push_back(std::move(line));
    return !first.Waiting() && !second.Waiting();
  }));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(ReadFile(new_dump()), "earlier dump");
}

TEST_F(SessionTest, whatever_stands_at_the_journal_is_no_run_to_wait_for) {
  for (const std::string& garbage : {std::string("not a journal"), std::string("pelagrove journal 1\n")}) {
    WriteFile(base + "run.journal", garbage);
    EXPECT_FALSE(ConversionSession(base, std::make_unique<FakeStarter>()).Waiting()) << garbage;
  }
  fs::remove(base + "run.journal");
  fs::create_directories(base + "run.journal");
  EXPECT_FALSE(ConversionSession(base, std::make_unique<FakeStarter>()).Waiting());
}

}  // namespace
