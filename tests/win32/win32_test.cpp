// The Windows platform operations on real files, and whole scripts run by the real cmd.exe,
// xcopy and rd (under Wine on the build machine).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "script/staged_commit.h"
#include "script/conversion.h"
#include "script/shorten.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ReadLines;
using test_support::WaitFor;
using test_support::WriteFile;

namespace {

// Characters that cmd or a careless quoting would take for something else. Names on cmd's own
// command line hold no %NAME% pair of a defined variable: Wine's cmd, unlike Windows', expands
// the value of a variable once more. Inside the script file such pairs are tested too.
const std::string kAwkwardName = "odd & ^ [x] (y) !v! 100%";

// A fresh folder in the system's temporary folder for each test, removed afterwards.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short, so that the deepest test path stays within what the system handles.
    root_ = fs::temp_directory_path() / "pelagrove-win32";
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Root() const { return root_.string(); }

  fs::path root_;
};

TEST_F(Win32Test, short_form_names_the_same_folder_without_blanks) {
  const std::string dir = Root() + "\\a folder with blanks";
  fs::create_directory(dir);
  for (const std::string& path : {dir, dir + "\\"}) {
    SCOPED_TRACE(path);
    const std::string short_form = platform::ShortPathName(path);
    ASSERT_FALSE(short_form.empty());
    EXPECT_EQ(short_form.find(' '), std::string::npos) << short_form;
    EXPECT_EQ(short_form.back() == '\\', path.back() == '\\') << short_form;
    // A file written through the short form is the one in the folder.
    const std::string probe = short_form + (path.back() == '\\' ? "" : "\\") + "probe";
    WriteFile(probe, probe);
    EXPECT_EQ(ReadFile(dir + "\\probe"), probe);
  }
}

TEST_F(Win32Test, short_form_of_a_root_missing_or_empty_path) {
  const struct {
    std::string path;
    std::string short_form;
  } cases[] = {
      {"C:\\", "C:\\"},
      {Root() + "\\missing", ""},
      {Root() + "\\missing\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ShortPathName(c.path), c.short_form) << c.path;
}

TEST_F(Win32Test, short_form_too_long_for_the_buffer_is_the_path_as_given) {
  // Names in 8.3 form are their own short forms: a file path of 259 such characters has a
  // short form one character longer than the buffer holds, yet within what the system handles.
  std::string path = platform::ShortPathName(Root());
  while (259 - path.size() >= 18) path += "\\abcdefgh";
  const size_t rest = 259 - path.size();
  path += "\\" + std::string(rest / 2 - 1, 'a');
  fs::create_directories(path);
  path += "\\" + std::string(rest - rest / 2 - 1, 'b');
  ASSERT_EQ(path.size(), 259u);
  WriteFile(path, "");
  EXPECT_EQ(platform::ShortPathName(path), path);
}

TEST_F(Win32Test, shortening_the_directory_part_keeps_the_file_name_as_typed) {
  const std::string dir = Root() + "\\dumps with blanks\\";
  fs::create_directory(dir);
  const std::string short_dir = platform::ShortPathName(dir);
  ASSERT_FALSE(short_dir.empty());
  EXPECT_EQ(ShortenDirectoryPart(dir + "My Old.dump"), short_dir + "My Old.dump");
  // A folder without a short form stays as typed, so the dump is not looked for elsewhere.
  EXPECT_EQ(ShortenDirectoryPart(Root() + "\\missing\\My Old.dump"),
            Root() + "\\missing\\My Old.dump");
  EXPECT_EQ(ShortenDirectoryPart("My Old.dump"), "My Old.dump");
  // A forward slash separates folders, as Windows' own calls take it.
  const std::string forward = Root() + "/dumps with blanks/My Old.dump";
  EXPECT_EQ(DirectoryPart(forward), Root() + "/dumps with blanks/");
  EXPECT_NE(ShortenDirectoryPart(forward), "My Old.dump");
  EXPECT_TRUE(ShortenDirectoryPart(forward).ends_with("My Old.dump"));
}

TEST(Win32FileName, a_name_is_stored_without_its_trailing_dots_and_blanks) {
  EXPECT_EQ(platform::StoredName("run.bat."), "run.bat");
  EXPECT_EQ(platform::StoredName("run.bat . "), "run.bat");
  EXPECT_EQ(platform::StoredName("new.dump"), "new.dump");
}

TEST(Win32FileName, refuses_devices_wildcards_and_folders_windows_would_rename) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\dumps\\new.dump", false},
      {"C:\\dumps\\nul", true},
      {"C:\\dumps\\NUL.dump", true},
      {"con", true},
      {"C:\\x\\aux.tar.dump", true},
      {"prn .dump", true},
      {"C:\\x\\com1.dump", true},
      {"C:\\x\\LPT9", true},
      {"C:\\x\\com\u00b9.dump", true},  // a superscript digit, in UTF-8
      {"C:\\x\\LPT\u00b3", true},
      {"C:\\x\\com\u2074.dump", false},
      {"C:\\x\\com0.dump", false},
      {"C:\\x\\console.dump", false},
      {"C:\\x\\nul\\a.dump", false},
      {"C:\\x\\a|b.dump", true},
      {"C:\\x\\a<b.dump", true},
      {"C:\\x\\a>b.dump", true},
      {"C:\\x\\*.dump", true},
      {"C:\\x\\a?.dump", true},
      {"C:\\x\\", true},
      {"C:\\x.\\a.dump", true},
      {"C:\\x \\a.dump", true},
      {"..\\a.dump", false},
      {".\\a.dump", false},
      {"C:a.dump", false},
  };
  for (const auto& [path, refused] : cases) {
    std::string why;
    EXPECT_EQ(platform::CheckFileName(path, &why), !refused) << path << ": " << why;
  }
  std::string why;
  // Every field: what Windows would take for another path is refused, the rest taken as typed.
  const std::pair<const char*, bool> forms[] = {
      {"C:\\w\\skin ", true},
      {"C:\\w\\skin.", true},
      {"C:\\pg \\x.dump", true},
      {"\\\\?\\C:\\w\\old.dump", true},
      {"\\\\.\\C:\\w\\x.dump", true},
      {"//?/C:/w/old.dump", true},
      {"C:\\w\\skin", false},
      {"C:\\w\\.\\skin", false},
      {"..\\skin", false},
      {"\\\\server\\share\\skin", true},
      {"//localhost/C$/w/x.dump", true},
      {"\\/server\\share", true},
      {"C:\\", false},
      {"", false},
  };
  for (const auto& [path, refused] : forms)
    EXPECT_EQ(platform::CheckPathForm(path, &why), !refused) << path << ": " << why;
  EXPECT_FALSE(platform::CheckFileName("C:\\dumps \\a.dump", &why));
  EXPECT_NE(why.find("blank"), std::string::npos) << why;
  EXPECT_FALSE(platform::CheckFileName("C:\\dumps.\\a.dump", &why));
  EXPECT_NE(why.find("dot"), std::string::npos) << why;
}

// "U+65E5" for a character of UTF-16 text, "U+1F600" for a surrogate pair.
std::string CodePoint(const std::wstring& character) {
  char32_t code = character[0];
  if (character.size() == 2)
    code = 0x10000 + ((char32_t{character[0]} - 0xD800) << 10) + (character[1] - 0xDC00);
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// Every character of the Basic Multilingual Plane from U+0080 up to the CJK ideographs' first
// ones, and one beyond it: each is carried exactly, read back from the console's bytes as
// itself, or refused by its name; never replaced by a look-alike.
TEST(Win32ScriptFileBytes, a_character_the_console_lacks_is_named_never_replaced_by_a_look_alike) {
  const UINT page = ::GetOEMCP();
  std::vector<std::wstring> characters;
  for (wchar_t c = 0x80; c < 0x3100; ++c) characters.push_back(std::wstring(1, c));
  characters.push_back(L"\u65e5");
  characters.push_back(L"\U0001F600");
  int carried = 0;
  for (const std::wstring& character : characters) {
    const std::string text = platform::NarrowPath(L"a" + character);
    std::string bytes, why;
    if (!platform::ScriptFileBytes(text, &bytes, &why)) {
      EXPECT_EQ(why, text.substr(1) + " (" + CodePoint(character) +
                         "), a character that the console's code page " + std::to_string(page) +
                         " lacks");
      continue;
    }
    ++carried;
    wchar_t console[8] = {};
    const int length =
        ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), console, 8);
    EXPECT_EQ(std::wstring(console, length), L"a" + character) << CodePoint(character);
  }
  EXPECT_GT(carried, 0);
  // The first character the page lacks is the one named.
  std::string why;
  const std::string two = platform::NarrowPath(L"\u65e5\u672c");
  std::string bytes;
  if (!platform::ScriptFileBytes("ab" + two, &bytes, &why)) {
    EXPECT_TRUE(why.starts_with(two.substr(0, 3) + " (U+65E5), ")) << why;
  }
}

TEST(Win32DirectoryPart, ends_at_the_last_backslash_or_colon) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\a b\\c.dump", "C:\\a b\\"}, {"C:c.dump", "C:"}, {"c.dump", ""}, {"C:\\", "C:\\"}};
  for (const auto& [path, directory] : cases) EXPECT_EQ(DirectoryPart(path), directory) << path;
}

TEST(Win32ProgramFile, is_the_running_program) {
  const std::string path = platform::ProgramFilePath();
  EXPECT_EQ(fs::path(path).filename(), "win32_tests.exe");
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

// The script blocks until the test creates `release`, then records the folder it runs in.
TEST_F(Win32Test, starter_runs_a_script_in_the_current_folder_and_tracks_it) {
  const std::string dir = Root() + "\\" + kAwkwardName;
  fs::create_directory(dir);
  const std::string script = dir + "\\wait for release.bat";
  const std::string release = dir + "\\release";
  WriteFile(script, "@echo off\r\n:wait\r\nif not exist " + ArgumentForm(release) +
                        " goto wait\r\ncd > " + ArgumentForm(dir + "\\cwd.txt") + "\r\n");
  auto starter = platform::MakeSystemStarter(Root());

  std::string err;
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(script), &err)) << err;
  EXPECT_TRUE(starter->IsRunning());
  WriteFile(release, "");
  EXPECT_TRUE(WaitFor([&] { return !starter->IsRunning(); }));
  EXPECT_EQ(ReadFile(dir + "\\cwd.txt"), fs::current_path().string() + "\r\n");
}

// The script's answers to xcopy are written whole and renamed into place: a link standing at
// their name is replaced, and the file it leads to keeps its bytes.
TEST_F(Win32Test, the_scripts_answers_replace_a_link_at_their_name) {
  const std::string precious = Root() + "\\precious.txt";
  const std::string answers = Root() + "\\" + kAnswersFileName;
  const std::string script = Root() + "\\" + kScriptFileName;
  WriteFile(precious, "the user's");
  ASSERT_TRUE(::CreateHardLinkW(platform::NativePath(answers).c_str(),
                                platform::NativePath(precious).c_str(), nullptr));
  WriteFile(script, "@echo off\r\n");
  auto starter = platform::MakeSystemStarter(Root());
  std::string err;
  ASSERT_TRUE(starter->StartScript(test_support::RunOf(script), &err)) << err;
  EXPECT_TRUE(WaitFor([&] { return !starter->IsRunning(); }));
  EXPECT_EQ(ReadFile(precious), "the user's");
  EXPECT_EQ(ReadFile(answers), "D\r\n");
  EXPECT_FALSE(fs::exists(answers + ".partial"));
}

TEST_F(Win32Test, a_claimed_folder_counts_as_running_until_the_claim_ends) {
  const std::string base = Root() + "\\";
  const RunFolder run(base);
  EXPECT_FALSE(run.ScriptRuns());
  auto claim = run.Claim();
  ASSERT_TRUE(claim);
  EXPECT_TRUE(run.ScriptRuns());
  EXPECT_FALSE(run.Claim());  // another instance's GO
  claim.reset();
  EXPECT_FALSE(run.ScriptRuns());
  EXPECT_TRUE(run.Claim());
}

TEST_F(Win32Test, starter_reports_a_missing_script_with_the_systems_reason) {
  auto starter = platform::MakeSystemStarter(Root());
  char reason[256] = {};
  ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   ERROR_FILE_NOT_FOUND, 0, reason, sizeof reason, nullptr);
  ASSERT_NE(reason[0], '\0');

  std::string error;
  EXPECT_FALSE(starter->StartScript(
      test_support::RunOf(Root() + "\\missing.bat"), &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(std::string(reason).find(error), 0u) << error;
  EXPECT_FALSE(starter->IsRunning());
}

// run.bat's bytes for given fields, written out in full: folders of 8.3 names at the drive's
// root, so that each is its own short form.
TEST(Win32ScriptFile, holds_exactly_these_bytes) {
  for (const char* dir : {"C:\\PGT\\DUMPS", "C:\\PGT\\SKIN"}) fs::create_directories(dir);
  const std::string xcopy = "%SystemRoot%\\system32\\xcopy /s /y ";
  struct Case {
    const char* what;
    std::string old_dump, new_dump, skin_dir, bytes;
  };
  std::vector<Case> cases = {
      {"blanks and a percent sign in the dumps' names", "C:\\PGT\\DUMPS\\old one.dump",
       "C:\\PGT\\DUMPS\\new 5%.dump", "C:\\PGT\\SKIN",
       "\"C:\\PGT\\cramfsck\" -x \"C:\\PGT\\cramfs\" \"C:\\PGT\\DUMPS\\old one.dump\"\r\n" + xcopy +
           "\"C:\\PGT\\SKIN\\*.*\" \"C:\\PGT\\cramfs\\usr\\gp2x\"\r\n" +
           "\"C:\\PGT\\mkcramfs.exe\" -q \"C:\\PGT\\cramfs\" \"C:\\PGT\\DUMPS\\new 5%%.dump\"\r\n"
           "rd /Q /S \"C:\\PGT\\cramfs\"\r\n"},
      {"a skin at a drive root: two backslashes before the asterisks", "C:\\PGT\\DUMPS\\old.dump",
       "new.dump", "C:\\",
       "\"C:\\PGT\\cramfsck\" -x \"C:\\PGT\\cramfs\" \"C:\\PGT\\DUMPS\\old.dump\"\r\n" + xcopy +
           "\"C:\\\\*.*\" \"C:\\PGT\\cramfs\\usr\\gp2x\"\r\n" +
           "\"C:\\PGT\\mkcramfs.exe\" -q \"C:\\PGT\\cramfs\" \"new.dump\"\r\n"
           "rd /Q /S \"C:\\PGT\\cramfs\"\r\n"},
      {"empty fields, and a folder without a short form kept as typed", "",
       "C:\\PGT\\GONE\\new.dump", "",
       "\"C:\\PGT\\cramfsck\" -x \"C:\\PGT\\cramfs\" \"\"\r\n" + xcopy +
           "\"\\*.*\" \"C:\\PGT\\cramfs\\usr\\gp2x\"\r\n" +
           "\"C:\\PGT\\mkcramfs.exe\" -q \"C:\\PGT\\cramfs\" \"C:\\PGT\\GONE\\new.dump\"\r\n"
           "rd /Q /S \"C:\\PGT\\cramfs\"\r\n"},
  };
  // A letter beyond ASCII, UTF-8 in the program, goes into the file in the console's code page:
  // "\u00e9" is 0x82 in the console pages 437 and 850.
  if (::GetOEMCP() == 437 || ::GetOEMCP() == 850)
    cases.push_back(
        {"a letter beyond ASCII", "C:\\PGT\\DUMPS\\caf\xc3\xa9.dump", "", "C:\\PGT\\SKIN",
         "\"C:\\PGT\\cramfsck\" -x \"C:\\PGT\\cramfs\" \"C:\\PGT\\DUMPS\\caf\x82.dump\"\r\n" +
             xcopy + "\"C:\\PGT\\SKIN\\*.*\" \"C:\\PGT\\cramfs\\usr\\gp2x\"\r\n" +
             "\"C:\\PGT\\mkcramfs.exe\" -q \"C:\\PGT\\cramfs\" \"\"\r\n"
             "rd /Q /S \"C:\\PGT\\cramfs\"\r\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptLines lines =
        BuildScriptLines(std::string("C:\\PGT\\"), c.old_dump, c.new_dump, c.skin_dir);
    std::string err;
    ASSERT_TRUE(WriteScriptFile("C:\\PGT\\run.bat", lines, &err)) << err;
    EXPECT_EQ(ReadFile("C:\\PGT\\run.bat"), c.bytes);
  }
  fs::remove_all("C:\\PGT");
}

// A program folder whose name is beyond the ANSI code page, as where the volume keeps no short
// forms: the script is written there, under its name, and nowhere else.
TEST_F(Win32Test, the_script_file_goes_where_its_utf8_path_names_it) {
  const std::string folder = Root() + "\\\u03a9mega \u65e5\u672c\\";
  fs::create_directories(platform::NativePath(folder));
  std::string err;
  ASSERT_TRUE(WriteScriptFile(folder + "run.bat", {"a", "b", "c", "d"}, &err)) << err;
  EXPECT_EQ(ReadFile(platform::NativePath(folder + "run.bat")), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// GO in a program folder whose path holds every awkward character, with stand-in tools that
// record their arguments; cmd.exe, xcopy and rd are the system's own.
TEST_F(Win32Test, go_runs_the_whole_script_with_the_real_interpreter) {
  const std::string base = Root() + "\\" + kAwkwardName + "\\";
  const std::string dumps = Root() + "\\dumps " + kAwkwardName + "\\";
  const std::string skin = Root() + "\\skin " + kAwkwardName;
  const fs::path tests_dir = fs::path(platform::ProgramFilePath()).parent_path();
  for (const auto& dir : {base, dumps, skin + "\\sub"}) fs::create_directories(dir);
  for (const char* tool : {"cramfsck.exe", "mkcramfs.exe"})
    fs::copy_file(tests_dir / tool, base + tool);

  const std::string old_dump = dumps + "old %OS% one.dump";
  const std::string new_dump = dumps + "new %OS% one.dump";
  const fs::path old_tree = old_dump + ".tree";
  fs::create_directories(old_tree / "usr" / "gp2x");
  fs::create_directories(old_tree / "etc");
  // GO checks the old dump as a cramfs image; the stand-in unpacks the tree beside it.
  fs::copy_file(tests_dir / "tiny.dump", old_dump);
  WriteFile(old_tree / "usr" / "gp2x" / "kept.png", "old kept");
  WriteFile(old_tree / "usr" / "gp2x" / "replaced.png", "old");
  WriteFile(old_tree / "etc" / "other.txt", "other");
  WriteFile(skin + "\\replaced.png", "new");
  WriteFile(skin + "\\added.png", "added");
  WriteFile(skin + "\\sub\\deep.png", "deep");

  auto starter = platform::MakeSystemStarter(base);
  Log log;
  log = LogLines(RunGo(base, old_dump, new_dump, skin, *starter).outcome);
  ASSERT_EQ(log.size(), 6u) << (log.empty() ? "" : log.front());
  EXPECT_EQ(log.back(), kDoneLine);

  ASSERT_TRUE(WaitFor([&] { return fs::exists(new_dump); })) << "mkcramfs never finished";
  ASSERT_TRUE(WaitFor([&] { return !starter->IsRunning(); })) << "the script never ended";

  const std::string work_dir = base + "cramfs";
  const std::vector<std::string> unpacked = {"-x", work_dir, ShortenDirectoryPart(old_dump)};
  const std::vector<std::string> packed = {"-q", work_dir, ShortenDirectoryPart(new_dump)};
  EXPECT_EQ(ReadLines(base + "cramfsck.args"), unpacked);
  EXPECT_EQ(ReadLines(base + "mkcramfs.args"), packed);

  const fs::path new_tree = new_dump + ".tree";
  const std::pair<fs::path, std::string> files[] = {
      {new_tree / "usr" / "gp2x" / "kept.png", "old kept"},
      {new_tree / "usr" / "gp2x" / "replaced.png", "new"},
      {new_tree / "usr" / "gp2x" / "added.png", "added"},
      {new_tree / "usr" / "gp2x" / "sub" / "deep.png", "deep"},
      {new_tree / "etc" / "other.txt", "other"},
  };
  for (const auto& [path, text] : files) EXPECT_EQ(ReadFile(path), text) << path.string();
  EXPECT_FALSE(fs::exists(work_dir));
}

}  // namespace

namespace {

// Whether anyone but the user, the system and the administrators may add, remove or rename
// entries in `folder`, by the rights the system reads back.
bool OthersMayWriteIn(const fs::path& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return true;
  bool others = !dacl;
  for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, index, reinterpret_cast<void**>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
      continue;
    const PSID sid = &ace->SidStart;
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(sid, &text);
    const std::wstring name = text ? text : L"";
    ::LocalFree(text);
    if (::EqualSid(sid, owner) || name == L"S-1-5-18" || name == L"S-1-5-32-544") continue;
    if (ace->Mask & (FILE_ADD_FILE | FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL))
      others = true;
  }
  ::LocalFree(descriptor);
  return others;
}

// Everyone may do anything in `folder`.
void OpenToEveryone(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD error = ::SetNamedSecurityInfoW(
      const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
      nullptr);
  ::LocalFree(descriptor);
  ASSERT_EQ(error, DWORD{ERROR_SUCCESS});
  ASSERT_TRUE(OthersMayWriteIn(folder));
}

// The state folder under %LOCALAPPDATA%: made with its parents for the user alone; one that
// stands is taken while it is the user's alone, and refused, by name and with what is wrong,
// once anyone else may write in it, whatever it holds.
TEST_F(Win32Test, the_state_folder_is_made_private_and_refused_when_others_may_write) {
  const fs::path state = root_ / "Local" / "Pelagrove";
  std::string why;
  ASSERT_TRUE(platform::MakePrivateFolder(platform::NarrowPath(state) + "\\", &why)) << why;
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_FALSE(OthersMayWriteIn(state));
  EXPECT_TRUE(platform::MakePrivateFolder(platform::NarrowPath(state), &why)) << why;

  WriteFile(state / "run.journal", "planted");
  OpenToEveryone(state);
  EXPECT_FALSE(platform::MakePrivateFolder(platform::NarrowPath(state), &why));
  EXPECT_EQ(why.rfind("Your folder for the program's runs " + platform::NarrowPath(state) +
                          " is not yours alone (",
                      0),
            0u)
      << why;
  EXPECT_NE(why.find("may write in it"), std::string::npos) << why;
  EXPECT_EQ(ReadFile(state / "run.journal"), "planted");
}

}  // namespace
