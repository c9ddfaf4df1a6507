#include "internal/sender/report_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/recorded_syncs.h"
#include "tests/support/temp_dir.h"

namespace verdanth::sender {
namespace {

using Stored = ReportStore::Stored;
using ::testing::ElementsAre;
using testsupport::RecordedSyncs;
using testsupport::TempDir;

constexpr const char* kReport = R"({"hostname":"web-01","collected_at":"2024-05-01T03:04:05Z","services":[]})";

TEST(ReportFileName, SortsAsItsNumberAndReadsBack) {
  EXPECT_EQ(reportFileName(1734400000000001), "00001734400000000001.json");
  EXPECT_EQ(reportFileNumber("00001734400000000001.json"), 1734400000000001u);
  // The latest microsecond the system clock can read is still a name.
  EXPECT_EQ(reportFileNumber("00009223372036854775.json"), 9223372036854775u);
  for (const char* foreign : {"", "1734400000000001.json", "0000173440000000000a.json", "00001734400000000001.json.tmp",
                              "00001734400000000001.jsom", "99999999999999999999.json", ".lock",
                              // later than the clock can read, up to the end of 64 bits
                              "00009223372036854776.json", "18446744073709551615.json"}) {
    EXPECT_EQ(reportFileNumber(foreign), 0u) << foreign;
  }
}

TEST(WhyNotAReport, OnlyAWholeEncodedReportPasses) {
  const std::string whole = kReport;
  EXPECT_EQ(whyNotAReport(whole), "");
  EXPECT_EQ(whyNotAReport(""), "empty");
  EXPECT_EQ(whyNotAReport(R"({"name":"x"})"), "not a report");
  EXPECT_EQ(whyNotAReport(" " + whole), "not a report");
  EXPECT_EQ(whyNotAReport(whole.substr(0, whole.size() - 1)), "not a whole JSON document");
  EXPECT_EQ(whyNotAReport(whole + "{}"), "not a whole JSON document");
}

// A directory as a crash, an operator or another program may leave it: each
// entry that is not a whole stored report is moved aside, named once, and
// the rest load oldest first, a write that a kill left under its temporary
// name among them.
TEST(ReportStoreLoad, MovesAsideEverythingThatIsNotAWholeReport) {
  TempDir temp;
  TempDir outside;
  const std::string dir = temp.path() + "/backlog";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string report = kReport;
  // Exactly as large as a report file may be: trailing white space is still whole JSON.
  const std::string largest = report + std::string(ReportStore::kMaxReportBytes - report.size(), ' ');
  const std::vector<Stored> whole = {
      {"00000000000000000001.json", report + " "},
      {"00000000000000000003.json.tmp", report},  // killed before its rename
      {"00000000000000000004.json", largest},
  };
  for (const auto& [name, body] : whole) temp.write("backlog/" + name, body);
  struct Case {
    std::string name;
    std::string why;
  };
  const std::string at = dir + "/";
  const std::vector<Case> damaged = {
      {"00000000000000000002.json", "not a whole JSON document"},  // cut short
      {"00000000000000000005.json", "not a report"},
      {"00000000000000000006.json", "empty"},
      {"00000000000000000007.json", "read " + at + "00000000000000000007.json: Is a directory"},
      {"00000000000000000008.json", "read " + at + "00000000000000000008.json: not a regular file"},
      {"00000000000000000009.json", "read " + at + "00000000000000000009.json: a symbolic link"},
      {"00000000000000000010.json", "read " + at + "00000000000000000010.json: a symbolic link"},
      {"00000000000000000011.json", "read " + at + "00000000000000000011.json: file larger than 4194304 bytes"},
      {"00000000000000000012.json.tmp", "not a whole JSON document"},
      {"18446744073709551615.json", "not a report file name"},  // would be the latest name of all
      {"notes.txt", "not a report file name"},
  };
  temp.write("backlog/" + damaged[0].name, report.substr(0, 30));
  temp.write("backlog/" + damaged[1].name, R"({"other":1})");
  temp.write("backlog/" + damaged[2].name, "");
  ASSERT_EQ(::mkdir((at + damaged[3].name).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((at + damaged[4].name).c_str(), 0600), 0);
  // Links to what looks like a report and to what must never be read.
  ASSERT_EQ(::symlink(outside.write("report.json", report).c_str(), (at + damaged[5].name).c_str()), 0);
  ASSERT_EQ(::symlink(outside.write("secret", "not for the server").c_str(), (at + damaged[6].name).c_str()), 0);
  // A report start and a hole: no disk, and it would read as cut short.
  ASSERT_EQ(::truncate(temp.write("backlog/" + damaged[7].name, report).c_str(), ReportStore::kMaxReportBytes + 1), 0);
  temp.write("backlog/" + damaged[8].name, report.substr(0, 30));
  temp.write("backlog/" + damaged[9].name, report);
  temp.write("backlog/" + damaged[10].name, "an operator's note");

  auto store = ReportStore::Open(dir);
  ASSERT_TRUE(store) << store.error().message;
  std::map<std::string, std::pair<std::string, std::string>> told;
  auto loaded = store->Load(120, [&](const std::string& name, const std::string& why, const std::string& aside) {
    EXPECT_TRUE(told.emplace(name, std::pair{why, aside}).second) << name;
  });
  ASSERT_TRUE(loaded) << loaded.error().message;

  const auto& reports = loaded->reports;
  ASSERT_EQ(reports.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(reports[i].name, whole[i].name);
    EXPECT_TRUE(reports[i].body == whole[i].body) << whole[i].name;
  }
  EXPECT_EQ(loaded->dropped, 0u);
  ASSERT_EQ(told.size(), damaged.size());
  for (const auto& c : damaged) {
    EXPECT_EQ(told[c.name].first, c.why) << c.name;
    EXPECT_EQ(told[c.name].second, "damaged/" + c.name);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at + "damaged/" + c.name))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(at + c.name))) << c.name;
  }
  // The links moved, not what they lead to.
  EXPECT_TRUE(std::filesystem::is_symlink(at + "damaged/" + damaged[5].name));
  EXPECT_TRUE(std::filesystem::is_regular_file(outside.path() + "/secret"));

  // A name given after the load sorts after every report found, and the
  // name of the leftover is taken as given.
  auto name = store->Store(report);
  ASSERT_TRUE(name);
  EXPECT_GT(*name, "00000000000000000004.json");
  EXPECT_LT(*name, "18446744073709551615.json");
  EXPECT_TRUE(store->Remove(whole[1].name));
  EXPECT_FALSE(std::filesystem::exists(at + whole[1].name));
}

// A damaged folder that leads elsewhere is checked as the backlog's own
// directory is; one that fails keeps every entry where it was.
TEST(ReportStoreLoad, MovesNothingIntoAnAsideFolderThatIsNotPrivate) {
  TempDir temp;
  TempDir elsewhere;
  const std::string open = elsewhere.path() + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  struct Case {
    std::string target;
    std::string error;
  };
  for (const Case& c : {Case{open, "damaged: writable by group or others (mode 0777)"},
                        Case{elsewhere.path() + "/missing", "open damaged: No such file or directory"}}) {
    SCOPED_TRACE(c.target);
    const std::string dir = temp.path() + "/" + std::filesystem::path(c.target).filename().string();
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(c.target.c_str(), (dir + "/damaged").c_str()), 0);
    temp.write(std::filesystem::path(dir).filename().string() + "/notes.txt", "x");
    auto store = ReportStore::Open(dir);
    ASSERT_TRUE(store) << store.error().message;
    std::vector<std::string> told;
    auto loaded = store->Load(120, [&](const std::string& name, const std::string& why, const std::string& aside) {
      told.push_back(name + " | " + why + " | " + aside);
    });
    ASSERT_TRUE(loaded);
    EXPECT_THAT(told, ElementsAre("notes.txt | not a report file name; " + c.error + " | "));
    EXPECT_TRUE(std::filesystem::exists(dir + "/notes.txt"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(open));
}

TEST(ReportStoreStore, NamesOnlyGrowAndOnlyTheNewestAreRead) {
  TempDir temp;
  std::vector<std::string> names;
  {
    auto store = ReportStore::Open(temp.path() + "/backlog");
    ASSERT_TRUE(store);
    for (int i = 0; i < 50; ++i) {
      auto name = store->Store(kReport);
      ASSERT_TRUE(name) << name.error().message;
      if (!names.empty()) {
        EXPECT_GT(*name, names.back());
      }
      names.push_back(*name);
    }
    EXPECT_TRUE(store->Remove(names.back()));
    EXPECT_TRUE(store->Remove(names.back()));
    names.pop_back();
  }
  // Older files beyond what is kept go unread, so a damaged one among them
  // is removed like the rest.
  temp.write("backlog/" + names[0], "cut sh");
  auto store = ReportStore::Open(temp.path() + "/backlog");
  ASSERT_TRUE(store);
  auto loaded =
      store->Load(10, [](const std::string& name, const std::string&, const std::string&) { FAIL() << name; });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dropped, 39u);
  ASSERT_EQ(loaded->reports.size(), 10u);
  EXPECT_EQ(loaded->reports.front().name, names[39]);
  EXPECT_EQ(loaded->reports.back().name, names[48]);
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/backlog/" + names[0]));
  auto next = store->Store(kReport);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, names[48]);
}

// Storing flushes nothing and leaves a temporary name; a commit flushes the
// file and renames it into place, and a file already gone stays gone.
TEST(ReportStoreCommit, FlushesAndRenamesIntoPlace) {
  TempDir temp;
  RecordedSyncs syncs;
  std::vector<std::string> names;
  {
    auto store = ReportStore::Open(temp.path(), syncs.fn());
    ASSERT_TRUE(store);
    for (int i = 0; i < 3; ++i) names.push_back(*store->Store(kReport));
    EXPECT_TRUE(names[0].ends_with(".json.tmp")) << names[0];
    EXPECT_THAT(syncs.take(), ElementsAre());
    ASSERT_TRUE(store->Remove(names[1]));
    for (std::string& name : names) ASSERT_TRUE(store->Commit(name));
    ASSERT_TRUE(store->Commit(names[0]));  // again: flushed, nothing to rename
    ASSERT_TRUE(store->SyncDirectory());
    EXPECT_THAT(syncs.take(), ElementsAre("web-01", "web-01", "web-01", "directory"));
  }
  EXPECT_TRUE(names[0].ends_with(".json") && reportFileNumber(names[0]) != 0) << names[0];
  EXPECT_TRUE(names[1].ends_with(".json.tmp")) << names[1];
  auto store = ReportStore::Open(temp.path());
  ASSERT_TRUE(store);
  auto loaded =
      store->Load(10, [](const std::string& name, const std::string&, const std::string&) { FAIL() << name; });
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->reports.size(), 2u);
  EXPECT_EQ(loaded->reports[0].name, names[0]);
  EXPECT_EQ(loaded->reports[1].name, names[2]);
}

}  // namespace
}  // namespace verdanth::sender
